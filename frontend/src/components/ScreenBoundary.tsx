// One screen that throws while rendering must not blank the window: the boundary shows what went
// wrong, as text, with a button that builds the screen afresh, and the tab bar above it and the
// other screens keep working.
import { Component, useState, type ErrorInfo, type ReactNode } from "react";
import { useLanguage } from "../i18n/language";

const TEXTS = {
  ko: { title: "화면을 표시하지 못했습니다", retry: "다시 열기" },
  en: { title: "This screen could not be shown", retry: "Open again" },
} as const;

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === "string") return error;
  try {
    return String(error);
  } catch {
    return "unknown error";
  }
}

interface CatcherProps {
  children: ReactNode;
  onError: (error: unknown) => void;
}

class ErrorCatcher extends Component<CatcherProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("screen failed:", error, info.componentStack);
    this.props.onError(error);
  }

  render() {
    return this.state.failed ? null : this.props.children;
  }
}

export function ScreenBoundary({ children }: { children: ReactNode }) {
  const { lang } = useLanguage();
  const texts = TEXTS[lang] ?? TEXTS.ko;
  const [failure, setFailure] = useState<{ text: string } | null>(null);
  // A new catcher (new key) holds a fresh copy of the screen.
  const [attempt, setAttempt] = useState(0);

  if (failure) {
    return (
      <section className="screen-error" role="alert">
        <h2 className="screen-error-title">{texts.title}</h2>
        <pre className="screen-error-text">{failure.text}</pre>
        <button
          type="button"
          className="btn-sm accent screen-error-retry"
          onClick={() => {
            setFailure(null);
            setAttempt((n) => n + 1);
          }}
        >
          {texts.retry}
        </button>
      </section>
    );
  }
  return (
    <ErrorCatcher key={attempt} onError={(error) => setFailure({ text: errorText(error) })}>
      {children}
    </ErrorCatcher>
  );
}
