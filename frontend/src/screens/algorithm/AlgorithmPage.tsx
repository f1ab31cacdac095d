import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge/bridge";
import { useLanguage } from "../../i18n/language";
import { isFailureText } from "../../lib/failure-text";
import { arrayOf, DASH, finiteOrNull, formatFixed, isPlainObject, textOrNull } from "../../lib/guards";
import { useRequestGuard } from "../../lib/request-guard";
import { useTimedMessage } from "../../lib/timed-message";
import {
  adviseParameters,
  checkSidecarHealth,
  DEFAULT_SIDECAR_PORT,
  fetchParserSchema,
  PARSER_MESSAGE_MS,
  parseSidecarPort,
  reloadParser,
  reloadSidecarAlgorithm,
  type ParameterAdvice,
  type ParserSchema,
  type SidecarHealth,
} from "../../sidecar/sidecar";
import { DevRequestDialog } from "./DevRequestDialog";
import { SourceEditor } from "./SourceEditor";
import { SourceEditorDialog } from "./SourceEditorDialog";
import { SourceSaveBar } from "./SourceSaveBar";
import { useAlgorithmSource } from "./useAlgorithmSource";
import { useDevRequest } from "./useDevRequest";
import "./algorithm.css";

interface AdviceForm {
  lambda_min: string;
  lambda_max: string;
  target_delta_t: string;
  sample_state: "solid" | "liquid";
}

const DEFAULT_ADVICE_FORM: AdviceForm = { lambda_min: "0.1", lambda_max: "1", target_delta_t: "0.5", sample_state: "solid" };

/** A number field read as a decimal; an emptied or unreadable field travels as null. */
function decimalOrNull(text: string): number | null {
  return finiteOrNull(Number.parseFloat(text));
}

const isText = (v: unknown): v is string => typeof v === "string";
const isField = (v: unknown): v is { label: string; unit: string } => isPlainObject(v) && isText(v.label) && isText(v.unit);

/** A figure as the sidecar sent it, or "—" when it is not a number. */
const figure = (v: unknown): string => {
  const n = finiteOrNull(v);
  return n === null ? DASH : String(n);
};
const textOrDash = (v: unknown): string => textOrNull(v) ?? DASH;

/** "label (unit), label (unit)" in the schema's order; "—" for a list of another shape. */
export function schemaFieldsText(fields: unknown): string {
  const list = arrayOf(fields, isField);
  return list === null ? DASH : list.map((f) => `${f.label}(${f.unit})`).join(", ");
}

function InfoRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="info-row">
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

/** The tools around the analysis sidecar, its algorithm source and the parsers. */
export function AlgorithmPage() {
  const { t } = useLanguage();
  const a = t.algorithm;
  const guard = useRequestGuard();
  const [port, setPort] = useState<number | null>(DEFAULT_SIDECAR_PORT);
  const [health, setHealth] = useState<SidecarHealth | null>(null);
  const [checking, setChecking] = useState(false);
  const [reloading, setReloading] = useState(false);
  const [reloadMessage, setReloadMessage] = useState<string | null>(null);
  const [adviceForm, setAdviceForm] = useState<AdviceForm>(DEFAULT_ADVICE_FORM);
  const [advising, setAdvising] = useState(false);
  const [advice, setAdvice] = useState<ParameterAdvice | null>(null);
  const [adviceError, setAdviceError] = useState<string | null>(null);
  const [editorShown, setEditorShown] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [parserNames, setParserNames] = useState<string[]>([]);
  const [selection, setSelection] = useState("thw");
  const [applying, setApplying] = useState(false);
  const parserMessage = useTimedMessage<string>();
  const [schema, setSchema] = useState<ParserSchema | null>(null);
  const online = health !== null;
  const texts = useRef(t);
  useEffect(() => {
    texts.current = t;
  }, [t]);

  // The check at mount only sets the health; the status checks (the refresh button, after a hot
  // reload or a save) also show that they run. Whichever check ends as the latest clears the mark.
  const checkStatus = useCallback(
    async (on: number | null, marked = true) => {
      const current = guard.begin("health");
      if (marked) setChecking(true);
      const reply = await checkSidecarHealth(on);
      if (!current()) return;
      setHealth(reply);
      setChecking(false);
    },
    [guard],
  );
  const checkStatusHere = useCallback(() => checkStatus(port), [checkStatus, port]);
  const source = useAlgorithmSource(port, checkStatusHere);
  const request = useDevRequest();

  useEffect(() => {
    const live = guard.begin("mount");
    const loadSchema = (on: number | null) => {
      void fetchParserSchema(on).then((s) => {
        if (live() && s !== null) setSchema(s);
      });
    };
    invokeCommand<unknown>("get_all_settings").then(
      (settings) => {
        if (!live()) return;
        const on = parseSidecarPort(isPlainObject(settings) ? settings.sidecar_port : undefined);
        setPort(on);
        void checkStatus(on, false);
        loadSchema(on);
      },
      (err: unknown) => {
        console.error("get_all_settings:", err);
        if (live()) loadSchema(DEFAULT_SIDECAR_PORT);
      },
    );
    invokeCommand<unknown>("list_parsers").then(
      (reply) => {
        if (!live()) return;
        const names = arrayOf(reply, isText) ?? [];
        setParserNames(names);
        // The entry shown as chosen is always the one that is applied.
        if (names.length > 0) setSelection((s) => (names.includes(s) ? s : names[0]!));
      },
      () => {},
    );
  }, [guard, checkStatus]);

  const hotReload = async () => {
    const current = guard.begin("reload");
    setReloading(true);
    setReloadMessage(null);
    const version = await reloadSidecarAlgorithm(port);
    if (!current()) return;
    setReloadMessage(version !== null ? `✓ v${version}` : "❌");
    await checkStatus(port);
    if (current()) setReloading(false);
  };

  const advise = async () => {
    const current = guard.begin("advise");
    setAdvising(true);
    setAdvice(null);
    setAdviceError(null);
    const outcome = await adviseParameters(
      port,
      {
        lambda_min: decimalOrNull(adviceForm.lambda_min),
        lambda_max: decimalOrNull(adviceForm.lambda_max),
        target_delta_T: decimalOrNull(adviceForm.target_delta_t),
        sample_state: adviceForm.sample_state,
      },
      texts.current.algorithm.offline,
    );
    if (!current()) return;
    if (outcome.advice !== undefined && isPlainObject(outcome.advice)) setAdvice(outcome.advice);
    else setAdviceError(outcome.error ?? "❌");
    setAdvising(false);
  };

  const applyParser = async () => {
    const current = guard.begin("parser");
    setApplying(true);
    parserMessage.clear();
    const outcome = await reloadParser(port, selection, texts.current.algorithm.offline);
    if (!current()) return;
    if (outcome.schema !== null) setSchema(outcome.schema);
    parserMessage.show(outcome.message, PARSER_MESSAGE_MS);
    setApplying(false);
  };

  const setAdviceField = (key: keyof AdviceForm, value: string) => setAdviceForm((f) => ({ ...f, [key]: value }));
  const explanation = advice ? textOrNull(advice.explanation) : null;

  return (
    <section className="settings-page algorithm-page">
      <div className="settings-header">
        <h1>{a.title}</h1>
      </div>

      <div className="settings-section">
        <h2>{a.sidecarStatus}</h2>
        <div className="sidecar-status-row">
          <span className={online ? "status-dot online" : "status-dot offline"} />
          <span className="status-label">{online ? a.online : a.offline}</span>
          <span className="status-port">:{port ?? DASH}</span>
          <button type="button" className="btn-sm" onClick={() => void checkStatus(port)} disabled={checking}>
            {checking ? a.checking : a.btnRefresh}
          </button>
        </div>
        {health && (
          <div className="info-table sidecar-info">
            <InfoRow label={a.version} value={textOrDash(health.algorithm_version)} />
            <InfoRow label={a.uptime} value={`${formatFixed(health.uptime_sec, 0)} ${a.uptimeSec}`} />
            <InfoRow label={a.parserName} value={textOrDash(health.status)} />
          </div>
        )}
      </div>

      <div className="settings-section">
        <h2>{a.hotReloadTitle}</h2>
        <p className="setting-desc">
          <code className="mono">python-sidecar/algorithm/thermal_calc.py</code> — {a.hotReloadDesc}
        </p>
        <div className="algo-actions">
          <button type="button" className="btn-algo btn-hot-reload" onClick={() => void hotReload()} disabled={!online || reloading}>
            {reloading ? a.reloading : a.btnReload}
          </button>
          {reloadMessage !== null && <span className={isFailureText(reloadMessage) ? "reload-msg msg-error" : "reload-msg"}>{reloadMessage}</span>}
        </div>
      </div>

      <div className="settings-section">
        <h2>{a.paramsTitle}</h2>
        <p className="setting-desc">{a.paramsDesc}</p>
        <div className="param-grid advice-grid">
          <label className="param-row">
            <span className="param-label">{a.lambdaMin}</span>
            <input type="number" className="setting-input" name="lambda_min" step={0.01} min={0.001} value={adviceForm.lambda_min} onChange={(e) => setAdviceField("lambda_min", e.target.value)} />
          </label>
          <label className="param-row">
            <span className="param-label">{a.lambdaMax}</span>
            <input type="number" className="setting-input" name="lambda_max" step={0.01} min={0.001} value={adviceForm.lambda_max} onChange={(e) => setAdviceField("lambda_max", e.target.value)} />
          </label>
          <label className="param-row">
            <span className="param-label">{a.targetDt}</span>
            <input type="number" className="setting-input" name="target_delta_t" step={0.1} min={0.1} value={adviceForm.target_delta_t} onChange={(e) => setAdviceField("target_delta_t", e.target.value)} />
          </label>
          <label className="param-row">
            <span className="param-label">{a.sampleState}</span>
            <select className="setting-input" name="sample_state" value={adviceForm.sample_state} onChange={(e) => setAdviceField("sample_state", e.target.value)}>
              <option value="solid">{a.solid}</option>
              <option value="liquid">{a.liquid}</option>
            </select>
          </label>
        </div>
        <div className="algo-actions">
          <button type="button" className="btn-algo btn-advise" onClick={() => void advise()} disabled={!online || advising}>
            {advising ? a.advising : a.btnAdvise}
          </button>
        </div>
        {adviceError !== null && <div className="form-msg advise-error">{adviceError}</div>}
        {advice && (
          <div className="advice-result">
            <div className="info-table">
              <InfoRow label={a.resultCurrent} value={`${figure(advice.current_ma)} mA`} />
              <InfoRow label={a.resultDuration} value={`${figure(advice.duration_sec)} ${a.uptimeSec}`} />
              <InfoRow label={a.resultSampleRate} value={`${figure(advice.sample_rate_hz)} Hz`} />
              <InfoRow
                label={a.resultDeltaT}
                value={`${formatFixed(advice.expected_delta_t_min, 3)} ~ ${formatFixed(advice.expected_delta_t_max, 3)} °C`}
              />
            </div>
            {advice.convection_warning === true && <div className="advise-warning">{a.convectionWarn}</div>}
            {explanation !== null && <div className="advise-explanation">{explanation}</div>}
          </div>
        )}
      </div>

      <div className="settings-section">
        <h2>{a.sourceTitle}</h2>
        <p className="setting-desc">{a.sourceDesc}</p>
        {!editorShown ? (
          <div className="algo-actions">
            <button
              type="button"
              className="btn-algo btn-view-source"
              onClick={() => void source.load().then(() => setEditorShown(true))}
              disabled={source.loading}
            >
              {source.loading ? a.loading : a.btnViewSource}
            </button>
          </div>
        ) : (
          <>
            <div className="source-toolbar">
              <span className="source-filename">thermal_calc.py</span>
              <button type="button" className="btn-sm" onClick={() => void source.load()} disabled={source.loading}>
                {a.btnRefresh}
              </button>
              <button type="button" className="btn-sm btn-expand" onClick={() => setDialogOpen(true)}>
                {a.btnExpand}
              </button>
              <button type="button" className="btn-sm btn-close-editor" onClick={() => setEditorShown(false)}>
                {a.btnClose}
              </button>
            </div>
            {source.loadError !== null ? (
              <div className="source-load-err">{source.loadError}</div>
            ) : (
              <>
                <SourceEditor source={source} className="source-editor" />
                <SourceSaveBar source={source} online={online} />
              </>
            )}
          </>
        )}
      </div>

      <div className="settings-section">
        <h2>{a.parserTitle}</h2>
        <p className="setting-desc">
          {a.parserDesc} <code className="mono">python-sidecar/parsers/</code>
        </p>
        <div className="parser-row">
          <select className="setting-input parser-select" value={selection} onChange={(e) => setSelection(e.target.value)}>
            {parserNames.length === 0 ? (
              <option value="thw">{a.parserDefault}</option>
            ) : (
              parserNames.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))
            )}
          </select>
          <button type="button" className="btn-algo btn-apply-parser" onClick={() => void applyParser()} disabled={!online || applying}>
            {applying ? a.parserLoading : a.btnReloadParser}
          </button>
          <button type="button" className="btn-sm btn-dev-request" onClick={() => request.setOpen(true)}>
            {a.btnDevRequest}
          </button>
        </div>
        {parserMessage.message !== null && (
          <div className={isFailureText(parserMessage.message) ? "reload-msg parser-msg msg-error" : "reload-msg parser-msg"}>
            {parserMessage.message}
          </div>
        )}
        {schema && (
          <div className="info-table parser-schema">
            <InfoRow label={a.parserFieldName} value={`${textOrDash(schema.parser_name)} v${textOrDash(schema.parser_version)}`} />
            <InfoRow label={a.parserFieldDevice} value={textOrDash(schema.device_type)} />
            <InfoRow label={a.parserFieldFields} value={schemaFieldsText(schema.fields)} />
          </div>
        )}
      </div>

      <div className="settings-section">
        <h2>{a.engineTitle}</h2>
        <div className="info-table">
          <InfoRow label={a.enginePriority} value="Python (scipy) → TypeScript (fallback)" />
          <InfoRow label={a.engineModel} value="Transient Hot Wire (THW)" />
          <InfoRow label={a.engineFormula} value="λ = q̇ / (4π × slope)" />
          <InfoRow label={a.engineRegression} value="ΔT vs ln(t)" />
        </div>
      </div>

      {!online && (
        <div className="settings-section sidecar-guide">
          <h2>{a.sidecarGuideTitle}</h2>
          <div className="code-guide">
            <code>cd python-sidecar</code>
            <code>pip install -r requirements.txt</code>
            <code>python main.py</code>
          </div>
          <p className="setting-desc">{a.sidecarGuideNote}</p>
        </div>
      )}

      {dialogOpen && <SourceEditorDialog source={source} online={online} onClose={() => setDialogOpen(false)} />}
      {request.open && <DevRequestDialog request={request} />}
    </section>
  );
}
