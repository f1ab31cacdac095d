// The screens' outcome texts start with a mark: "✓ …" for a success, "❌ …" or "✕ …" for a
// failure. The mark decides the colour the text is drawn in.
const FAILURE_MARKS = ["❌", "✕"];

export function isFailureText(text: string | null): boolean {
  return text !== null && FAILURE_MARKS.some((mark) => text.startsWith(mark));
}
