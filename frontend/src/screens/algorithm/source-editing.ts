// Editing help shared by the inline source editor and the large one.
import type { KeyboardEvent } from "react";
import { flushSync } from "react-dom";

export const INDENT = "    ";

/** Tab (with or without Shift) puts four spaces in place of the selection. */
export function indentAt(text: string, start: number, end: number): { text: string; cursor: number } {
  return { text: text.slice(0, start) + INDENT + text.slice(end), cursor: start + INDENT.length };
}

/**
 * The Tab key of a code editor: it keeps the focus, replaces the selection by four spaces and puts
 * the cursor right after them. The new text is rendered before the cursor is placed, at once
 * rather than on a later frame, so keys typed right after the Tab land after the spaces.
 */
export function indentWithTab(event: KeyboardEvent<HTMLTextAreaElement>, setText: (editorValue: string) => void): void {
  if (event.key !== "Tab") return;
  event.preventDefault();
  const editor = event.currentTarget;
  // The selection counts in the editor's own text (empty while there is no source yet).
  const next = indentAt(editor.value, editor.selectionStart, editor.selectionEnd);
  flushSync(() => setText(next.text));
  editor.setSelectionRange(next.cursor, next.cursor);
}
