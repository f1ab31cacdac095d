import type { MeasurePhase } from "./runDemoMeasurement";

export type RunPhase = Exclude<MeasurePhase, "idle">;

export const RUN_STEPS: { phase: RunPhase; label: string }[] = [
  { phase: "connecting", label: "장비 연결" },
  { phase: "warming_up", label: "Warm-up" },
  { phase: "calibrating", label: "캘리브레이션" },
  { phase: "measuring", label: "측정" },
  { phase: "analyzing", label: "분석" },
  { phase: "done", label: "완료" },
];

export type StepStatus = "done" | "active" | "pending";

export function phaseStepStatus(step: RunPhase, current: MeasurePhase): StepStatus {
  const at = RUN_STEPS.findIndex((s) => s.phase === current);
  const pos = RUN_STEPS.findIndex((s) => s.phase === step);
  if (at < 0) return "pending";
  if (pos < at) return "done";
  return pos === at ? "active" : "pending";
}

const ICONS: Record<StepStatus, string> = { done: "✓", active: "●", pending: "○" };

export function PhaseStepper({ phase, warmupProgress, calibProgress }: { phase: MeasurePhase; warmupProgress: number; calibProgress: number }) {
  return (
    <ol className="phase-stepper">
      {RUN_STEPS.map((s) => {
        const status = phaseStepStatus(s.phase, phase);
        const progress =
          status === "active" && s.phase === "warming_up" ? warmupProgress : status === "active" && s.phase === "calibrating" ? calibProgress : null;
        return (
          <li key={s.phase} className={`step-item step-${status}`} data-phase={s.phase}>
            <span className="step-icon">{ICONS[status]}</span>
            <span className="step-label">{s.label}</span>
            {progress !== null && (
              <div className="step-progress">
                <div className="step-progress-fill" style={{ width: `${progress}%` }} />
              </div>
            )}
          </li>
        );
      })}
    </ol>
  );
}
