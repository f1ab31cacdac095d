// Recipes as the screen holds, stores and exchanges them. The params text of a stored recipe is
// kept unchecked by the back end and an imported file comes from anywhere: every value in them
// is carried as it came, whatever its type, so that a save or an export gives back what was
// stored. Only a field the user changes takes the number typed into it.
import { isPlainObject, parseJsonObject, textOrNull } from "../../lib/guards";

/** One recipe as `list_recipes` gives it. */
export interface Recipe {
  id: string;
  name: string;
  description: string | null;
  measurement_method: string;
  recipe_json: string;
  is_default: boolean;
  created_at: string;
  updated_at: string;
}

/**
 * The measurement parameters of a recipe. A stored value need not be a number (another program
 * or a hand edit may have written a text or a boolean); keys the form does not know ride along.
 */
export interface RecipeParams {
  wire_resistance_ohm_per_m: unknown;
  measurement_duration_sec: unknown;
  sample_rate_hz: unknown;
  current_ma: unknown;
  warmup_minutes: unknown;
  [key: string]: unknown;
}

export type ParamKey =
  | "wire_resistance_ohm_per_m"
  | "measurement_duration_sec"
  | "sample_rate_hz"
  | "current_ma"
  | "warmup_minutes";

/** The page's defaults, in the order the params text is written. */
export const DEFAULT_RECIPE_PARAMS: Readonly<RecipeParams> = Object.freeze({
  wire_resistance_ohm_per_m: 50,
  measurement_duration_sec: 5,
  sample_rate_hz: 100,
  current_ma: 1020,
  warmup_minutes: 30,
});

// A plain own property, also for a name such as "__proto__" that JSON.parse makes an own key and
// that an assignment would take as the object's prototype instead.
function setOwn(target: object, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * The defaults with the object's keys laid over them: a key present replaces the default's value,
 * whatever that value is, null included; keys the defaults lack follow after them. Anything but
 * a plain object gives the defaults.
 */
export function overlayParams(source: unknown): RecipeParams {
  const params: RecipeParams = { ...DEFAULT_RECIPE_PARAMS };
  if (!isPlainObject(source)) return params;
  // A key that is already there keeps its place, so the known keys stay in the defaults' order.
  for (const [key, value] of Object.entries(source)) setOwn(params, key, value);
  return params;
}

/** The params of a stored recipe's text; text that is not a JSON object gives the defaults. */
export function parseRecipeParams(text: string): RecipeParams {
  return overlayParams(parseJsonObject(text));
}

/**
 * The compact params text sent to the back end, keys in the params' order. Every value goes out
 * as it is held; an emptied field holds null, and a number that JSON cannot write is written null.
 */
export function recipeParamsJson(params: RecipeParams): string {
  return JSON.stringify(params);
}

/** A field's text as the number its row stores: decimal rows take a decimal, whole rows cut to it. */
export function readParamField(text: string, whole: boolean): number | null {
  const value = whole ? parseInt(text, 10) : parseFloat(text);
  return Number.isFinite(value) ? value : null;
}

/** The exchange file of one recipe: its stored name, description and params. */
export interface RecipeFile {
  name: string;
  description: string | null;
  params: RecipeParams;
}

export function recipeFile(recipe: Recipe): RecipeFile {
  return {
    name: recipe.name,
    description: recipe.description ?? null,
    params: parseRecipeParams(recipe.recipe_json),
  };
}

export function recipeFileText(recipe: Recipe): string {
  return JSON.stringify(recipeFile(recipe), null, 2);
}

/** Blanks in the name become one "_" per run; the window's download makes the rest file-safe. */
export function recipeFileName(recipe: Recipe): string {
  return `${recipe.name.replace(/\s+/g, "_")}.json`;
}

/** Files larger than this are refused unread: no recipe comes near it. */
export const MAX_IMPORT_BYTES = 1024 * 1024;

/**
 * Arrays and objects nested deeper than this are refused as no recipe. The engine parses a file
 * nested 100,000 levels deep, but writing such params out again (the save's params text, the
 * export) overflows its stack. The window takes no message nested deeper either.
 */
export const MAX_IMPORT_DEPTH = 512;

/** Whether JSON text nests arrays and objects deeper than `maxDepth`; brackets in strings do not count. */
export function nestsDeeperThan(text: string, maxDepth: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++; // the escaped character, a quote included, does not end the string
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x5b || c === 0x7b) {
      if (++depth > maxDepth) return true;
    } else if ((c === 0x5d || c === 0x7d) && depth > 0) {
      depth--;
    }
  }
  return false;
}

export interface ImportedRecipe {
  name: string;
  description: string;
  params: RecipeParams;
}

/**
 * The form an imported file opens, or null when the text is not JSON (or is JSON null, or nests
 * deeper than MAX_IMPORT_DEPTH). Any other JSON value counts as an object without keys; a name
 * or description that is not a text counts as missing.
 */
export function parseRecipeImport(text: string, defaultName: string): ImportedRecipe | null {
  if (nestsDeeperThan(text, MAX_IMPORT_DEPTH)) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null) return null;
  const file = isPlainObject(value) ? value : {};
  return {
    name: textOrNull(file.name) ?? defaultName,
    description: textOrNull(file.description) ?? "",
    params: overlayParams(file.params),
  };
}
