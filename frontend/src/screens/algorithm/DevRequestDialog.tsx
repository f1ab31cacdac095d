import { useRef, type MouseEvent, type ReactNode } from "react";
import { useLanguage } from "../../i18n/language";
import { useScrollIntoView } from "../../lib/scroll-into-view";
import { COMM_TYPES, DEV_REQUEST_RECIPIENT, type DevRequestForm } from "./devRequest";
import type { DevRequestState } from "./useDevRequest";

// Sample entries of the placeholders: neutral, nobody's real name or address.
const NAME_PLACEHOLDER = "홍길동";
const EMAIL_PLACEHOLDER = "name@example.com";

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="dev-row">
      <label className="dev-label">{label}</label>
      {children}
    </div>
  );
}

/** The parser development request form; its state belongs to the advanced screen. */
export function DevRequestDialog({ request }: { request: DevRequestState }) {
  const { t } = useLanguage();
  const a = t.algorithm;
  const fileInput = useRef<HTMLInputElement>(null);
  const { form, setField } = request;
  // The result sits at the end of the scrolling body: brought into view whenever it changes.
  const resultRef = useScrollIntoView<HTMLDivElement>(request.result);
  const close = () => request.setOpen(false);
  const onOverlay = (e: MouseEvent) => {
    if (e.target === e.currentTarget) close();
  };
  const text = (key: keyof DevRequestForm, placeholder?: string, type = "text") => (
    <input
      type={type}
      className="setting-input wide"
      name={key}
      value={form[key]}
      placeholder={placeholder}
      onChange={(e) => setField(key, e.target.value)}
    />
  );

  return (
    <div className="source-modal-overlay" onClick={onOverlay} role="presentation">
      <div className="dev-modal" role="dialog" aria-label={a.devRequestTitle}>
        <div className="source-modal-header">
          <span className="dev-modal-title">{a.devRequestTitle}</span>
          <button type="button" className="source-modal-close" onClick={close}>
            ✕ {a.btnClose}
          </button>
        </div>
        <div className="dev-modal-body">
          <Row label={a.devName}>{text("contact_name", NAME_PLACEHOLDER)}</Row>
          <Row label={a.devOrg}>{text("contact_org", "○○대학교 재료공학과")}</Row>
          <Row label={a.devEmail}>{text("contact_email", EMAIL_PLACEHOLDER, "email")}</Row>
          <Row label={a.devPhone}>{text("contact_phone", "010-0000-0000")}</Row>
          <hr className="dev-separator" />
          <Row label={a.devDevice}>{text("device_name", "XXX-200A")}</Row>
          <Row label={a.devVendor}>{text("device_vendor")}</Row>
          <Row label={a.devComm}>
            <select className="setting-input" name="comm_type" value={form.comm_type} onChange={(e) => setField("comm_type", e.target.value)}>
              {COMM_TYPES.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
            <span className="dev-baud-label">Baud:</span>
            <input
              type="text"
              className="setting-input mono dev-baud"
              name="baud_rate"
              value={form.baud_rate}
              onChange={(e) => setField("baud_rate", e.target.value)}
            />
          </Row>
          <hr className="dev-separator" />
          <label className="dev-block-label">{a.devSpec}</label>
          <textarea
            className="setting-input dev-textarea dev-spec"
            name="spec_text"
            value={form.spec_text}
            placeholder={"STX=0xAA, ETX=0x55\nCMD 0x22: timestamp(u64), temp(f32), current(f32)..."}
            onChange={(e) => setField("spec_text", e.target.value)}
          />
          <label className="dev-block-label">{a.devFileAttach}</label>
          <div className="dev-file-row">
            <button type="button" className="btn-sm" onClick={() => fileInput.current?.click()}>
              {a.devFileBtn}
            </button>
            <input
              ref={fileInput}
              type="file"
              className="dev-file-input"
              onChange={(e) => {
                const file = e.target.files?.[0];
                // Emptied at once, so that choosing the same file again is a change and reads it anew.
                e.target.value = "";
                request.attach(file);
              }}
            />
            <span className="dev-file-name">{request.attachment ? `✓ ${request.attachment.name}` : a.devFilePlaceholder}</span>
            {request.attaching && <span className="spinner">⟳</span>}
          </div>
          {request.attachError !== null && <div className="dev-file-err">{request.attachError}</div>}
          <label className="dev-block-label">{a.devRequest}</label>
          <textarea
            className="setting-input dev-textarea dev-request-text"
            name="request_text"
            value={form.request_text}
            placeholder="납기, 출력 필드, 기타 요구사항..."
            onChange={(e) => setField("request_text", e.target.value)}
          />
          <div className="dev-recipient">
            {a.devRecipient} <code>{DEV_REQUEST_RECIPIENT}</code>
          </div>
          {request.result && (
            <div ref={resultRef} className={`dev-result ${request.result.kind}`}>
              {request.result.text}
            </div>
          )}
        </div>
        <div className="source-modal-footer">
          <button
            type="button"
            className="btn-algo dev-submit"
            onClick={request.submit}
            disabled={request.submitting || request.submitted || request.attaching}
          >
            {request.submitting ? a.devSubmitting : a.devSubmit}
          </button>
          <button type="button" className="btn-sm dev-cancel" onClick={close}>
            {a.devCancel}
          </button>
        </div>
      </div>
    </div>
  );
}
