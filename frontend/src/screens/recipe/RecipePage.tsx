import { useCallback, useEffect, useId, useRef, useState, type ChangeEvent } from "react";
import { invokeCommand } from "../../bridge/bridge";
import { useLanguage } from "../../i18n/language";
import { Translations, type TextTable } from "../../i18n/translations";
import { downloadBlob } from "../../lib/download";
import { useRequestGuard } from "../../lib/request-guard";
import { useScrollIntoView } from "../../lib/scroll-into-view";
import { useTimedMessage } from "../../lib/timed-message";
import { ParamRow } from "./ParamRow";
import {
  DEFAULT_RECIPE_PARAMS,
  MAX_IMPORT_BYTES,
  parseRecipeImport,
  parseRecipeParams,
  readParamField,
  recipeFileName,
  recipeFileText,
  recipeParamsJson,
  type ParamKey,
  type Recipe,
  type RecipeParams,
} from "./recipes";
import "./recipe.css";

const MESSAGE_MS = 2000;
const SAVE_ERROR_PREFIX = "오류: ";

interface FormValues {
  name: string;
  description: string;
  params: RecipeParams;
}

/** Closed, a new recipe (create), or a stored one (edit); never both of the last two. */
type Editor =
  | { mode: "closed" }
  | ({ mode: "create" } & FormValues)
  | ({ mode: "edit"; recipe: Recipe } & FormValues);

type RecipeText = keyof TextTable["recipe"];

const PARAM_ROWS: {
  key: ParamKey;
  label: RecipeText;
  unit: string;
  whole: boolean;
  step?: number;
  min?: number;
  max?: number;
}[] = [
  { key: "wire_resistance_ohm_per_m", label: "wireResistance", unit: "Ω/m", whole: false, step: 0.1 },
  { key: "current_ma", label: "current", unit: "mA", whole: false, step: 10 },
  { key: "measurement_duration_sec", label: "duration", unit: "s", whole: true, min: 1, max: 60 },
  { key: "sample_rate_hz", label: "sampleRate", unit: "Hz", whole: true, step: 10, min: 10, max: 1000 },
  { key: "warmup_minutes", label: "warmup", unit: "min", whole: false, min: 0, max: 120 },
];

function TextField(props: { label: string; placeholder: string; value: string; onChange: (text: string) => void }) {
  const id = useId();
  return (
    <div className="form-group">
      <label htmlFor={id}>{props.label}</label>
      <input
        id={id}
        className="setting-input wide"
        value={props.value}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </div>
  );
}

function readFileText(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : "");
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

// The list as the back end gives it; a refusal shows as an empty list.
async function fetchRecipes(): Promise<Recipe[]> {
  try {
    const reply = await invokeCommand<unknown>("list_recipes");
    return Array.isArray(reply) ? (reply as Recipe[]) : [];
  } catch {
    return [];
  }
}

// A refused save ("오류: …"), a missing name, a file that is not JSON or too large, or an export
// that was not saved, in either language (a message stays as it was worded when the language
// changes): drawn in the error colour, the others green.
function isFailureMessage(text: string): boolean {
  return (
    text.startsWith(SAVE_ERROR_PREFIX) ||
    Object.values(Translations).some(
      ({ recipe }) =>
        [recipe.msgNameRequired, recipe.msgJsonError, recipe.msgFileTooLarge].includes(text) ||
        text.startsWith(`${recipe.msgExportFailed}: `),
    )
  );
}

export function RecipePage() {
  const { t } = useLanguage();
  const guard = useRequestGuard();
  const message = useTimedMessage<string>();
  // It stands under the form's buttons, at or below the bottom of a small window: brought into
  // view whenever it changes.
  const messageRef = useScrollIntoView<HTMLDivElement>(message.message);
  const [recipes, setRecipes] = useState<Recipe[]>([]);
  const [editor, setEditor] = useState<Editor>({ mode: "closed" });
  const [saving, setSaving] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  // The open recipe's id as last shown, for replies that arrive later.
  const openId = useRef<string | null>(null);
  const shownId = editor.mode === "edit" ? editor.recipe.id : null;
  useEffect(() => {
    openId.current = shownId;
  }, [shownId]);

  const loadRecipes = useCallback(() => {
    const current = guard.begin("list");
    void fetchRecipes().then((list) => {
      if (current()) setRecipes(list);
    });
  }, [guard]);

  useEffect(loadRecipes, [loadRecipes]);

  const { clear: clearMessage } = message;
  const closeRecipeForm = useCallback(() => {
    setEditor({ mode: "closed" });
    clearMessage();
  }, [clearMessage]);

  function startNewRecipe() {
    setEditor({ mode: "create", name: "", description: "", params: { ...DEFAULT_RECIPE_PARAMS } });
    message.clear();
  }

  function editRecipe(recipe: Recipe) {
    setEditor({
      mode: "edit",
      recipe,
      name: recipe.name,
      description: recipe.description ?? "",
      params: parseRecipeParams(recipe.recipe_json),
    });
    message.clear();
  }

  function setField(change: Partial<FormValues>) {
    setEditor((e) => (e.mode === "closed" ? e : { ...e, ...change }));
  }

  function setRecipeParam(key: ParamKey, value: number | null) {
    setEditor((e) => (e.mode === "closed" ? e : { ...e, params: { ...e.params, [key]: value } }));
  }

  async function saveRecipe() {
    if (editor.mode === "closed" || saving) return;
    const name = editor.name.trim();
    if (name === "") {
      message.show(t.recipe.msgNameRequired);
      return;
    }
    const description = editor.description.trim() || null;
    const current = guard.begin("save");
    setSaving(true);
    // Inside the try: a params text that cannot be written is a failed save and says so, like a
    // refusal of the back end, instead of a click that does nothing.
    try {
      const recipeJson = recipeParamsJson(editor.params);
      if (editor.mode === "create") await invokeCommand("create_recipe", { name, description, recipeJson });
      else await invokeCommand("update_recipe", { id: editor.recipe.id, name, description, recipeJson });
      if (!current()) return;
      loadRecipes();
      setEditor({ mode: "closed" });
      message.show(t.recipe.msgSaved);
    } catch (err) {
      if (!current()) return;
      message.show(`${SAVE_ERROR_PREFIX}${String(err)}`);
      loadRecipes();
    } finally {
      if (current()) {
        setSaving(false);
        // The save's outcome is gone a while after the request ended, and with it whatever the
        // form says by then: a newer message does not keep it.
        message.clearAfter(MESSAGE_MS);
      }
    }
  }

  async function confirmDeleteRecipe(recipe: Recipe) {
    if (!window.confirm(t.recipe.deleteConfirm)) return;
    try {
      await invokeCommand("delete_recipe", { id: recipe.id });
    } catch (err) {
      console.error("delete_recipe", err);
    }
    if (!guard.alive) return;
    loadRecipes();
    if (openId.current === recipe.id) closeRecipeForm();
  }

  // A saved file says nothing; a download the window could not save says so and why, once it
  // has given up.
  async function exportRecipeFile(recipe: Recipe) {
    const blob = new Blob([recipeFileText(recipe)], { type: "application/json" });
    const outcome = await downloadBlob(blob, recipeFileName(recipe));
    if (!guard.alive || outcome.saved) return;
    message.show(`${t.recipe.msgExportFailed}: ${outcome.error}`);
  }

  async function importRecipeFile(file: File) {
    const current = guard.begin("import");
    // Refused unread: a file this large is no recipe, and parsing it would stall the page.
    if (file.size > MAX_IMPORT_BYTES) {
      message.show(t.recipe.msgFileTooLarge);
      return;
    }
    let text: string | null = null;
    try {
      text = await readFileText(file);
    } catch {
      text = null;
    }
    if (!current()) return;
    const imported = text === null ? null : parseRecipeImport(text, t.recipe.importedDefault);
    if (imported === null) {
      message.show(t.recipe.msgJsonError);
      return;
    }
    setEditor({ mode: "create", ...imported });
    message.show(t.recipe.msgImported);
  }

  function onFileChosen(event: ChangeEvent<HTMLInputElement>) {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Reset, so that choosing the same file again imports it again.
    input.value = "";
    if (file) void importRecipeFile(file);
  }

  const failed = message.message !== null && isFailureMessage(message.message);
  const formMessage =
    message.message !== null ? (
      <div ref={messageRef} className={failed ? "form-msg msg-error" : "form-msg"}>
        {message.message}
      </div>
    ) : null;
  const openRecipe = editor.mode === "edit" ? editor.recipe : null;
  const editable = editor.mode === "create" || (openRecipe !== null && !openRecipe.is_default);

  return (
    <div className="recipe-layout">
      <aside className="recipe-list">
        <div className="recipe-list-header">
          <span>{t.recipe.title}</span>
          <button type="button" className="btn-sm" onClick={() => fileInput.current?.click()}>
            {t.recipe.btnImport}
          </button>
          <button type="button" className="btn-sm accent" onClick={startNewRecipe}>
            {t.recipe.btnNew}
          </button>
          <input
            ref={fileInput}
            type="file"
            accept=".json"
            className="recipe-file-input"
            tabIndex={-1}
            aria-hidden="true"
            onChange={onFileChosen}
          />
        </div>
        {recipes.map((recipe) => (
          <div
            key={recipe.id}
            className={openRecipe?.id === recipe.id ? "recipe-item selected" : "recipe-item"}
            onClick={() => editRecipe(recipe)}
          >
            <div className="recipe-item-name">
              <span>{recipe.name}</span>
              {recipe.is_default && <span className="default-badge">{t.recipe.defaultBadge}</span>}
            </div>
            <div className="recipe-item-meta">{recipe.measurement_method}</div>
            {!recipe.is_default && (
              <div className="recipe-item-actions">
                <button
                  type="button"
                  className="btn-xs"
                  onClick={(e) => {
                    e.stopPropagation();
                    void exportRecipeFile(recipe);
                  }}
                >
                  {t.recipe.btnExport}
                </button>
                <button
                  type="button"
                  className="btn-xs danger"
                  onClick={(e) => {
                    e.stopPropagation();
                    void confirmDeleteRecipe(recipe);
                  }}
                >
                  {t.recipe.btnDelete}
                </button>
              </div>
            )}
          </div>
        ))}
      </aside>
      <section className="recipe-form-area">
        {editor.mode === "closed" ? (
          <div className="history-placeholder recipe-placeholder">
            <span>{t.recipe.placeholder}</span>
            {formMessage}
          </div>
        ) : (
          <div className="recipe-form">
            <h2>{editor.mode === "create" ? t.recipe.titleNew : t.recipe.titleEdit}</h2>
            <TextField
              label={t.recipe.nameLabel}
              placeholder={t.recipe.namePlaceholder}
              value={editor.name}
              onChange={(name) => setField({ name })}
            />
            <TextField
              label={t.recipe.descLabel}
              placeholder={t.recipe.descPlaceholder}
              value={editor.description}
              onChange={(description) => setField({ description })}
            />
            <div className="param-section-title">{t.recipe.paramsTitle}</div>
            <div className="param-grid">
              {PARAM_ROWS.map((row) => (
                <ParamRow
                  key={row.key}
                  label={t.recipe[row.label]}
                  unit={row.unit}
                  value={editor.params[row.key]}
                  step={row.step}
                  min={row.min}
                  max={row.max}
                  onChange={(text) => setRecipeParam(row.key, readParamField(text, row.whole))}
                />
              ))}
            </div>
            <div className="form-actions">
              {editable && (
                <button type="button" className="btn-algo" disabled={saving} onClick={() => void saveRecipe()}>
                  {t.recipe.btnSave}
                </button>
              )}
              <button type="button" className="btn-sm" onClick={closeRecipeForm}>
                {t.recipe.btnCancel}
              </button>
              {openRecipe !== null && !openRecipe.is_default && (
                <button type="button" className="btn-sm" onClick={() => void exportRecipeFile(openRecipe)}>
                  {t.recipe.btnJsonExport}
                </button>
              )}
            </div>
            {formMessage}
          </div>
        )}
      </section>
    </div>
  );
}
