// A screen inside the page's providers, as the shell shows it, for tests and benchmarks.
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { LanguageProvider } from "../i18n/language";
import { ToastProvider } from "../toasts/toast";

export function withProviders(children: ReactNode) {
  return (
    <ToastProvider>
      <LanguageProvider>{children}</LanguageProvider>
    </ToastProvider>
  );
}

export function renderWithProviders(ui: ReactNode) {
  return render(withProviders(ui));
}
