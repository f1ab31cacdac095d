// The settings as this screen holds them: every value a text, the keys it edits with the value
// each takes when the database has none, and the comparisons that decide what is unsaved.

import { finiteOrNull, isPlainObject } from "../../lib/guards";

export type SettingsMap = Record<string, string>;

export const DefaultSettings = {
  save_path: "",
  auto_save: "1",
  sidecar_port: "18000",
  device_vid: "0",
  device_pid: "0",
  theme: "dark",
  cloud_api_url: "",
  cloud_api_key: "",
  processing_mode: "local",
} as const satisfies SettingsMap;

export type SettingKey = keyof typeof DefaultSettings;

export const SETTING_KEYS = Object.keys(DefaultSettings) as SettingKey[];

export const PROCESSING_MODES = ["local", "server", "both"] as const;

/**
 * The reply of `get_all_settings` laid over the defaults: every text member replaces or adds to
 * them, so keys this screen does not edit (the language, the push token) pass through unchanged.
 * A reply that is not an object leaves the defaults.
 */
export function mergeSettings(reply: unknown): SettingsMap {
  const merged: SettingsMap = { ...DefaultSettings };
  if (!isPlainObject(reply)) return merged;
  for (const [key, value] of Object.entries(reply)) {
    if (typeof value === "string") merged[key] = value;
  }
  return merged;
}

/** Equal on the edited keys only, by exact text. */
export function settingsEqual(a: SettingsMap, b: SettingsMap): boolean {
  return SETTING_KEYS.every((key) => a[key] === b[key]);
}

/** The edited keys whose draft text differs from the saved one, in the screen's order. */
export function changedKeys(draft: SettingsMap, saved: SettingsMap): SettingKey[] {
  return SETTING_KEYS.filter((key) => draft[key] !== saved[key]);
}

export interface SyncStatus {
  pending: number;
  configured: boolean;
}

export function parseSyncStatus(reply: unknown): SyncStatus | null {
  if (!isPlainObject(reply)) return null;
  const pending = finiteOrNull(reply.pending);
  if (pending === null || typeof reply.configured !== "boolean") return null;
  return { pending, configured: reply.configured };
}

export const SYNC_FAILED = "✕ 동기화 실패";
export const SYNC_NOTHING = "동기화할 데이터 없음";

/**
 * The message after a manual sync from the number delivered and the queue read after it. The
 * upload counts only what the cloud accepted, so nothing delivered while items still wait means
 * that every upload failed, not that there was nothing to send.
 */
export function syncOutcome(delivered: unknown, after: SyncStatus): string {
  const n = finiteOrNull(delivered) ?? 0;
  if (n > 0) return `✓ ${n}건 동기화 완료`;
  return after.pending > 0 ? SYNC_FAILED : SYNC_NOTHING;
}
