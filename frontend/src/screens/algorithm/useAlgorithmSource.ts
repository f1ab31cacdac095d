// The sidecar's algorithm source as the advanced screen shows and edits it: one text shared by
// both editors, read from the file on request and written back after the user's confirmation.
// A failed read leaves the text as it was; whether a later save may write it is the back end's
// to say (with no file to be found, it refuses).
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge/bridge";
import { useLanguage } from "../../i18n/language";
import { DASH } from "../../lib/guards";
import { useRequestGuard } from "../../lib/request-guard";
import { reloadSidecarAlgorithm } from "../../sidecar/sidecar";

/** Every line break of the text is "\r\n" (and there is at least one). */
export function usesCrlf(text: string): boolean {
  return text.includes("\r\n") && !/(^|[^\r])\n/.test(text);
}

export interface AlgorithmSource {
  text: string | null;
  /** The text as an editor holds it (its line breaks are always "\n"). */
  setText: (editorValue: string) => void;
  loading: boolean;
  loadError: string | null;
  saving: boolean;
  saveMessage: string | null;
  /** Reads the file; resolves once the read has ended, whatever its outcome. */
  load: () => Promise<void>;
  save: () => void;
}

/**
 * `port` is the sidecar's, for the reload after a save; `checkStatus` runs the screen's status
 * check and resolves when it has finished.
 */
export function useAlgorithmSource(port: number | null, checkStatus: () => Promise<void>): AlgorithmSource {
  const { t } = useLanguage();
  const guard = useRequestGuard();
  const [text, setStoredText] = useState<string | null>(null);
  const [crlf, setCrlf] = useState(false);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveMessage, setSaveMessage] = useState<string | null>(null);
  const texts = useRef(t);
  useEffect(() => {
    texts.current = t;
  }, [t]);

  const load = useCallback(() => {
    const current = guard.begin("read");
    setLoading(true);
    setLoadError(null);
    return invokeCommand<unknown>("read_algorithm_source").then(
      (reply) => {
        if (!current()) return;
        if (typeof reply === "string") {
          setStoredText(reply);
          setCrlf(usesCrlf(reply));
        } else {
          setLoadError(DASH);
        }
        setLoading(false);
      },
      (err: unknown) => {
        if (!current()) return;
        setLoadError(String(err));
        setLoading(false);
      },
    );
  }, [guard]);

  // A text area turns every line break into "\n". A file written with "\r\n" throughout (the
  // usual form on Windows) gets its own line breaks back, so an edit does not rewrite every line.
  const setText = useCallback((editorValue: string) => setStoredText(crlf ? editorValue.replace(/\n/g, "\r\n") : editorValue), [crlf]);

  const save = useCallback(() => {
    if (saving || !text) return;
    const a = texts.current.algorithm;
    if (!window.confirm(`${a.btnSaveReload}?`)) return;
    const current = guard.begin("save");
    setSaving(true);
    setSaveMessage(null);
    void (async () => {
      try {
        await invokeCommand("write_algorithm_source", { content: text });
      } catch (err) {
        if (!current()) return;
        setSaveMessage(`❌ ${String(err)}`);
        setSaving(false);
        return;
      }
      const version = await reloadSidecarAlgorithm(port);
      if (!current()) return;
      setSaveMessage(version !== null ? `✓ v${version}` : `✓ ${texts.current.algorithm.sidecarOfflineNote}`);
      await checkStatus();
      if (current()) setSaving(false);
    })();
  }, [saving, text, port, checkStatus, guard]);

  return { text, setText, loading, loadError, saving, saveMessage, load, save };
}
