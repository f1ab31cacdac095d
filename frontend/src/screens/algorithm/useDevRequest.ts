// The request form's state. The advanced screen holds it, so the form, its attachment and its
// outcome survive closing and reopening the dialog; only a successful submission resets them.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge/bridge";
import { useLanguage } from "../../i18n/language";
import { textOrNull } from "../../lib/guards";
import { useRequestGuard } from "../../lib/request-guard";
import {
  attachmentTooLargeText,
  buildDevRequestPayload,
  DEFAULT_DEV_REQUEST_FORM,
  DEV_REQUEST_RESET_MS,
  hasRequiredFields,
  MAX_ATTACHMENT_BYTES,
  readAttachment,
  type DevRequestAttachment,
  type DevRequestForm,
} from "./devRequest";

export interface SubmitResult {
  kind: "ok" | "err";
  text: string;
}

export interface DevRequestState {
  open: boolean;
  setOpen: (open: boolean) => void;
  form: DevRequestForm;
  setField: (key: keyof DevRequestForm, value: string) => void;
  attachment: DevRequestAttachment | null;
  /** A chosen file is being read and encoded. */
  attaching: boolean;
  attachError: string | null;
  attach: (file: File | undefined) => void;
  submitting: boolean;
  result: SubmitResult | null;
  /** Sent and confirmed: nothing more goes out until the form has been reset. */
  submitted: boolean;
  submit: () => void;
}

export function useDevRequest(): DevRequestState {
  const { t, lang } = useLanguage();
  const guard = useRequestGuard();
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<DevRequestForm>(DEFAULT_DEV_REQUEST_FORM);
  const [attachment, setAttachment] = useState<DevRequestAttachment | null>(null);
  const [attaching, setAttaching] = useState(false);
  const [attachError, setAttachError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [result, setResult] = useState<SubmitResult | null>(null);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Set from the click that sends until a failure or the reset after success, so a second click
  // that comes before the screen has re-rendered cannot send the request twice.
  const locked = useRef(false);
  // Read at the moment of use, so a handler made before a language switch words its texts anew.
  const texts = useRef({ t, lang });
  useEffect(() => {
    texts.current = { t, lang };
  }, [t, lang]);

  useEffect(
    () => () => {
      if (resetTimer.current !== null) clearTimeout(resetTimer.current);
    },
    [],
  );

  const setField = useCallback((key: keyof DevRequestForm, value: string) => {
    setForm((f) => ({ ...f, [key]: value }));
  }, []);

  const attach = useCallback(
    (file: File | undefined) => {
      if (!file) return;
      const current = guard.begin("attach");
      if (file.size > MAX_ATTACHMENT_BYTES) {
        setAttaching(false);
        setAttachError(attachmentTooLargeText(texts.current.lang, file.name, file.size));
        return;
      }
      setAttaching(true);
      setAttachError(null);
      readAttachment(file).then(
        (read) => {
          if (!current()) return;
          setAttachment(read);
          setAttaching(false);
        },
        (err: unknown) => {
          if (!current()) return;
          setAttachError(err instanceof Error ? err.message : String(err));
          setAttaching(false);
        },
      );
    },
    [guard],
  );

  const submitted = result?.kind === "ok";

  const submit = useCallback(() => {
    if (locked.current || attaching) return;
    const a = texts.current.t.algorithm;
    if (!hasRequiredFields(form)) {
      setResult({ kind: "err", text: a.devRequiredErr });
      return;
    }
    locked.current = true;
    const current = guard.begin("submit");
    setSubmitting(true);
    setResult(null);
    invokeCommand<unknown>("submit_dev_request", { payload: buildDevRequestPayload(form, attachment) }).then(
      (id) => {
        if (!current()) return;
        setSubmitting(false);
        setResult({ kind: "ok", text: `✓ ID: ${textOrNull(id) ?? String(id)}` });
        resetTimer.current = setTimeout(() => {
          resetTimer.current = null;
          locked.current = false;
          guard.invalidate("attach");
          setOpen(false);
          setForm(DEFAULT_DEV_REQUEST_FORM);
          setAttachment(null);
          setAttaching(false);
          setAttachError(null);
          setResult(null);
        }, DEV_REQUEST_RESET_MS);
      },
      (err: unknown) => {
        if (!current()) return;
        locked.current = false;
        setSubmitting(false);
        setResult({ kind: "err", text: `✕ ${String(err)}` });
      },
    );
  }, [attaching, form, attachment, guard]);

  return { open, setOpen, form, setField, attachment, attaching, attachError, attach, submitting, result, submitted, submit };
}
