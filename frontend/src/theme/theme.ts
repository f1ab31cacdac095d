// The colour theme is the `data-theme` attribute of the document element. Until one is set the
// dark colours apply, since the stylesheet defines them at the document root.

export type Theme = "dark" | "light";

export const THEME_CHANGE_EVENT = "theme-change";

/** "light" gives the light theme; any other value, or none, the dark one. */
export function themeFromSetting(value: unknown): Theme {
  return value === "light" ? "light" : "dark";
}

export function setDocumentTheme(value: unknown, doc: Document = document): void {
  doc.documentElement.setAttribute("data-theme", themeFromSetting(value));
}

/** Applies a theme to the whole window at once and tells the shell, which keeps it in step. */
export function applyTheme(theme: string): void {
  setDocumentTheme(theme);
  window.dispatchEvent(new CustomEvent<string>(THEME_CHANGE_EVENT, { detail: theme }));
}
