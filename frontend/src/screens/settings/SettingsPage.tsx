import { useCallback, useEffect, useMemo, useState, type ChangeEvent, type ReactNode } from "react";
import { invokeCommand } from "../../bridge/bridge";
import { useLanguage } from "../../i18n/language";
import { fillCount } from "../../i18n/translations";
import { isFailureText } from "../../lib/failure-text";
import { useRequestGuard } from "../../lib/request-guard";
import { useTimedMessage } from "../../lib/timed-message";
import { applyTheme } from "../../theme/theme";
import { readAboutFacts } from "./about";
import {
  changedKeys,
  DefaultSettings,
  mergeSettings,
  parseSyncStatus,
  PROCESSING_MODES,
  settingsEqual,
  SYNC_FAILED,
  syncOutcome,
  type SettingKey,
  type SettingsMap,
  type SyncStatus,
} from "./settings-model";
import "./settings.css";

export const SAVE_STATUS_MS = 2500;
export const SYNC_MESSAGE_MS = 3000;

const APP_VERSION = "0.1.0";
const INSTALLER_FILE = "kalvex_0.1.0_amd64.deb";
const INSTALLER_URL = "https://www.example.com/kalvex/download";
const WEBSITE_URL = "https://www.example.com/";
const WEBSITE_LABEL = "example.com →";
const CONTACT_URL = "https://www.example.com/contact";
const MAKER_NAME = "Kalvex Project";
const MAKER_EMAIL = "support@example.com";
const CLOUD_URL_PLACEHOLDER = "https://api.example.com";
const CLOUD_KEY_PLACEHOLDER = "kx_…";
const SYSTEM_REQUIREMENTS = "Linux x86-64, GTK 3 + WebKitGTK 4.1, RAM 4GB+, USB 2.0";
const INSTALL_ORDER = "① 설치 파일 실행 → ② USB 드라이버 → ③ 장비 연결 → ④ Python 사이드카";

// The cloud commands read these two from the database; once either is written anew, the status
// shown (configured or not) may no longer hold.
const CLOUD_KEYS: readonly SettingKey[] = ["cloud_api_url", "cloud_api_key"];

type SaveStatus = "ok" | "err";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h2>{title}</h2>
      {children}
    </section>
  );
}

function InfoRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="info-row">
      <span>{label}</span>
      <span className="info-value">{children}</span>
    </div>
  );
}

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  // target "_blank" is what hands the address to the system's browser instead of the window.
  return (
    <a className="link-btn" href={href} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

export function SettingsPage() {
  const { t } = useLanguage();
  const s = t.settings;
  const guard = useRequestGuard();
  const [saved, setSaved] = useState<SettingsMap>(() => ({ ...DefaultSettings }));
  const [draft, setDraft] = useState<SettingsMap>(() => ({ ...DefaultSettings }));
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const saveStatus = useTimedMessage<SaveStatus>();
  const [syncStatus, setSyncStatus] = useState<SyncStatus | null>(null);
  const [syncing, setSyncing] = useState(false);
  const syncMessage = useTimedMessage<string>();
  const about = useMemo(() => readAboutFacts(), []);

  // Resolves with the status read (and shows it, unless a later read has started since);
  // rejects when the command fails or its reply is not a status.
  const readSyncStatus = useCallback((): Promise<SyncStatus> => {
    const current = guard.begin("sync-status");
    return invokeCommand("get_sync_status").then((reply) => {
      const status = parseSyncStatus(reply);
      if (!status) throw "get_sync_status: unreadable reply";
      if (current()) setSyncStatus(status);
      return status;
    });
  }, [guard]);

  useEffect(() => {
    const current = guard.begin("settings");
    invokeCommand("get_all_settings").then(
      (reply) => {
        if (!current()) return;
        const merged = mergeSettings(reply);
        setSaved(merged);
        setDraft(merged);
        setLoading(false);
      },
      (err: unknown) => {
        console.error("get_all_settings:", err);
        if (current()) setLoading(false);
      },
    );
    readSyncStatus().catch((err: unknown) => console.error("get_sync_status:", err));
  }, [guard, readSyncStatus]);

  const dirty = !settingsEqual(draft, saved);
  const changed = (key: SettingKey) => draft[key] !== saved[key];

  const setDraftSetting = (key: SettingKey, value: string) => {
    setDraft((d) => ({ ...d, [key]: value }));
    if (key === "theme") applyTheme(value);
  };

  const saveSettings = async () => {
    if (!dirty || saving) return;
    const started = draft;
    const keys = changedKeys(started, saved);
    setSaving(true);
    saveStatus.clear();
    const current = guard.begin("save");
    const outcomes = await Promise.allSettled(
      keys.map((key) => invokeCommand("set_setting", { key, value: started[key] })),
    );
    if (!current()) return;
    // Each key that the database now holds moves into the saved copy; the failed ones stay
    // marked and go again with the next save.
    const written = keys.filter((_, i) => outcomes[i]!.status === "fulfilled");
    setSaved((prev) => {
      const next = { ...prev };
      for (const key of written) next[key] = started[key]!;
      return next;
    });
    saveStatus.show(written.length === keys.length ? "ok" : "err", SAVE_STATUS_MS);
    setSaving(false);
    if (written.some((key) => CLOUD_KEYS.includes(key))) {
      readSyncStatus().catch((err: unknown) => console.error("get_sync_status:", err));
    }
  };

  const revertSettings = () => {
    setDraft({ ...saved });
    applyTheme(saved.theme ?? DefaultSettings.theme);
  };

  const syncNow = async () => {
    if (!syncStatus?.configured || syncing) return;
    setSyncing(true);
    syncMessage.clear();
    const current = guard.begin("sync");
    let message: string;
    try {
      const delivered = await invokeCommand("sync_to_cloud");
      message = syncOutcome(delivered, await readSyncStatus());
    } catch {
      message = SYNC_FAILED;
    }
    if (!current()) return;
    syncMessage.show(message, SYNC_MESSAGE_MS);
    setSyncing(false);
  };

  if (loading) return <div className="settings-loading">{s.loading}</div>;

  const inputClass = (key: SettingKey, variant: "wide" | "mono") =>
    `setting-input ${variant}${changed(key) ? " field-dirty" : ""}`;
  const textField = (key: SettingKey) => ({
    id: `setting-${key}`,
    value: draft[key] ?? "",
    onChange: (e: ChangeEvent<HTMLInputElement>) => setDraftSetting(key, e.target.value),
  });
  const changedTag = <span className="field-changed-tag">{s.changed}</span>;
  const light = draft.theme === "light";
  const modeLabels = { local: s.modeLocal, server: s.modeServer, both: s.modeBoth };

  return (
    <div className="settings-page">
      <header className="settings-header">
        <h1>{s.title}</h1>
        <div className="settings-save-bar">
          {dirty && <span className="dirty-badge">{s.unsaved}</span>}
          {saveStatus.message === "ok" && <span className="saved-badge">{s.saveOk}</span>}
          {saveStatus.message === "err" && <span className="error-badge">{s.saveErr}</span>}
          <button type="button" className="btn-revert" disabled={!dirty || saving} onClick={revertSettings}>
            {s.btnRevert}
          </button>
          <button type="button" className="btn-save-settings" disabled={!dirty || saving} onClick={saveSettings}>
            {saving ? s.btnSaving : s.btnSave}
          </button>
        </div>
      </header>

      <Section title={s.sectionTheme}>
        <p className="setting-desc">{s.themeDesc}</p>
        <div className="theme-selector">
          <button
            type="button"
            className={`theme-btn${light ? "" : " active"}`}
            onClick={() => setDraftSetting("theme", "dark")}
          >
            {s.dark}
          </button>
          <button
            type="button"
            className={`theme-btn${light ? " active" : ""}`}
            onClick={() => setDraftSetting("theme", "light")}
          >
            {s.light}
          </button>
        </div>
      </Section>

      <Section title={s.sectionData}>
        <div className="setting-row">
          <label htmlFor="setting-save_path">{s.savePath}</label>
          <input
            type="text"
            className={inputClass("save_path", "wide")}
            placeholder="C:\Users\...\측정데이터"
            {...textField("save_path")}
          />
        </div>
        <div className="setting-row">
          <label htmlFor="setting-auto_save">{s.autoSave}</label>
          <span className="toggle-cell">
            <span className="toggle">
              <input
                id="setting-auto_save"
                type="checkbox"
                checked={draft.auto_save === "1"}
                onChange={(e) => setDraftSetting("auto_save", e.target.checked ? "1" : "0")}
              />
              <span className="toggle-slider" />
            </span>
            {changed("auto_save") && changedTag}
          </span>
        </div>
      </Section>

      <Section title={s.sectionDevice}>
        <p className="setting-desc">{s.deviceDesc}</p>
        <div className="setting-row">
          <label htmlFor="setting-device_vid">{s.vid}</label>
          <input type="text" maxLength={4} className={inputClass("device_vid", "mono")} placeholder="0483" {...textField("device_vid")} />
        </div>
        <div className="setting-row">
          <label htmlFor="setting-device_pid">{s.pid}</label>
          <input type="text" maxLength={4} className={inputClass("device_pid", "mono")} placeholder="5740" {...textField("device_pid")} />
        </div>
      </Section>

      <Section title={s.sectionSidecar}>
        <p className="setting-desc">{s.sidecarDesc}</p>
        <div className="setting-row">
          <label htmlFor="setting-sidecar_port">{s.portLabel}</label>
          <input type="number" min={1024} max={65535} className={inputClass("sidecar_port", "mono")} {...textField("sidecar_port")} />
        </div>
      </Section>

      <Section title={s.sectionCloud}>
        <p className="setting-desc">{s.cloudDesc}</p>
        <div className="setting-row">
          <label htmlFor="setting-cloud_api_url">{s.apiUrl}</label>
          <input
            type="text"
            className={inputClass("cloud_api_url", "wide")}
            placeholder={CLOUD_URL_PLACEHOLDER}
            {...textField("cloud_api_url")}
          />
        </div>
        <div className="setting-row">
          <label htmlFor="setting-cloud_api_key">{s.apiKey}</label>
          <input
            type="password"
            autoComplete="off"
            spellCheck={false}
            className={inputClass("cloud_api_key", "wide")}
            placeholder={CLOUD_KEY_PLACEHOLDER}
            {...textField("cloud_api_key")}
          />
        </div>
        {syncStatus && (
          <div className="sync-status-row">
            <span className={`status-dot ${syncStatus.configured ? "online" : "offline"}`} />
            <span className="sync-state">{syncStatus.configured ? s.syncConfigured : s.syncNotSet}</span>
            {syncStatus.pending > 0 && <span className="dirty-badge">{fillCount(s.syncPending, syncStatus.pending)}</span>}
            <button type="button" className="btn-sm sync-btn" disabled={syncing || !syncStatus.configured} onClick={syncNow}>
              {syncing ? s.syncing : s.btnSync}
            </button>
            {syncMessage.message && <span className={isFailureText(syncMessage.message) ? "sync-msg msg-error" : "sync-msg"}>{syncMessage.message}</span>}
          </div>
        )}
      </Section>

      <Section title={s.sectionProcessing}>
        <p className="setting-desc">{s.processingDesc}</p>
        <div className="mode-options">
          {PROCESSING_MODES.map((mode) => (
            <label key={mode} className="mode-option">
              <input
                type="radio"
                name="processing_mode"
                value={mode}
                checked={draft.processing_mode === mode}
                onChange={() => setDraftSetting("processing_mode", mode)}
              />
              <span>{modeLabels[mode]}</span>
              {draft.processing_mode === mode && changed("processing_mode") && changedTag}
            </label>
          ))}
        </div>
        {draft.processing_mode !== "local" && draft.cloud_api_url === "" && (
          <p className="mode-warning">{s.modeServerWarning}</p>
        )}
      </Section>

      <Section title={s.sectionInstall}>
        <div className="info-table">
          <InfoRow label={s.latestVersion}>
            <ExternalLink href={INSTALLER_URL}>⬇ {INSTALLER_FILE} 다운로드</ExternalLink>
          </InfoRow>
          <InfoRow label={s.installOrder}>{INSTALL_ORDER}</InfoRow>
          <InfoRow label={s.sysReq}>{SYSTEM_REQUIREMENTS}</InfoRow>
        </div>
      </Section>

      <Section title={s.sectionHelp}>
        <div className="info-table">
          <InfoRow label={s.company}>{MAKER_NAME}</InfoRow>
          <InfoRow label={s.email}>{MAKER_EMAIL}</InfoRow>
          <InfoRow label={s.website}>
            <ExternalLink href={WEBSITE_URL}>{WEBSITE_LABEL}</ExternalLink>
          </InfoRow>
          <InfoRow label={s.contact}>
            <ExternalLink href={CONTACT_URL}>{s.contactLink}</ExternalLink>
          </InfoRow>
        </div>
      </Section>

      <Section title={s.sectionAbout}>
        <div className="info-table">
          <InfoRow label={s.version}>{APP_VERSION}</InfoRow>
          <InfoRow label={s.platform}>{about.platform}</InfoRow>
          <InfoRow label={s.dbPath}>{about.dbPath}</InfoRow>
        </div>
      </Section>
    </div>
  );
}
