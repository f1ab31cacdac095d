// Editing help shared by the inline source editor and the large one.
import type { KeyboardEvent } from "react";

export const INDENT = "    ";

/** Tab (with or without Shift) puts four spaces in place of the selection. */
export function indentAt(text: string, start: number, end: number): { text: string; cursor: number } {
  return { text: text.slice(0, start) + INDENT + text.slice(end), cursor: start + INDENT.length };
}

/**
 * The Tab key of a code editor: it keeps the focus, replaces the selection by four spaces and,
 * once the new text has been rendered, puts the cursor right after them.
 */
export function indentWithTab(event: KeyboardEvent<HTMLTextAreaElement>, text: string | null, setText: (text: string) => void): void {
  if (event.key !== "Tab") return;
  event.preventDefault();
  const editor = event.currentTarget;
  const next = indentAt(text ?? "", editor.selectionStart, editor.selectionEnd);
  setText(next.text);
  requestAnimationFrame(() => {
    editor.selectionStart = next.cursor;
    editor.selectionEnd = next.cursor;
  });
}
