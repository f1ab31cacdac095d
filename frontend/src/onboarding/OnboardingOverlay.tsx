import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useLanguage } from "../i18n/language";
import { readStored, writeStored } from "../lib/storage";

export const ONBOARDING_STORAGE_KEY = "kalvex_onboarding_done";

/** The first-run walkthrough: shown until it is finished or skipped once, then never again. */
export function OnboardingOverlay() {
  const { t } = useLanguage();
  const [shown, setShown] = useState(() => {
    const done = readStored(ONBOARDING_STORAGE_KEY);
    return done === null || done === "";
  });
  const [step, setStep] = useState(0);
  const card = useRef<HTMLDivElement>(null);

  // The screens under the walkthrough cannot be reached: the keyboard focus starts on the main
  // button and stays inside the card.
  useEffect(() => {
    if (shown) card.current?.querySelector<HTMLButtonElement>(".onboarding-btn-next")?.focus();
  }, [shown, step]);

  if (!shown) return null;

  const keepFocusInside = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab" || !card.current) return;
    const buttons = [...card.current.querySelectorAll<HTMLButtonElement>("button")];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = (at + (event.shiftKey ? -1 : 1) + buttons.length) % buttons.length;
    event.preventDefault();
    buttons[at === -1 ? 0 : next]?.focus();
  };

  const steps = t.onboarding.steps;
  const current = steps[Math.min(step, steps.length - 1)];
  const last = step >= steps.length - 1;
  const finish = () => {
    writeStored(ONBOARDING_STORAGE_KEY, "1");
    setShown(false);
  };

  return (
    <div
      className="onboarding-overlay"
      role="dialog"
      aria-modal="true"
      aria-label={current?.title}
      onKeyDown={keepFocusInside}
    >
      <div className="onboarding-card" ref={card}>
        <button type="button" className="onboarding-skip" onClick={finish}>
          {t.onboarding.skip}
        </button>
        <div className="onboarding-icon">{current?.icon}</div>
        <div className="onboarding-title">{current?.title}</div>
        <div className="onboarding-body">{current?.body}</div>
        <div className="onboarding-dots">
          {steps.map((s, i) => (
            <span key={s.icon + i} className={i === step ? "onboarding-dot active" : "onboarding-dot"} />
          ))}
        </div>
        <div className="onboarding-actions">
          {step > 0 && (
            <button type="button" className="onboarding-btn-prev" onClick={() => setStep(step - 1)}>
              {t.onboarding.prev}
            </button>
          )}
          <button
            type="button"
            className="onboarding-btn-next"
            onClick={last ? finish : () => setStep(step + 1)}
          >
            {last ? t.onboarding.start : t.onboarding.next}
          </button>
        </div>
      </div>
    </div>
  );
}
