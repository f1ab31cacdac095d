// The database holds time stamps in two forms: the program's own ISO texts ending in "Z", and
// SQLite's "YYYY-MM-DD HH:MM:SS" (its CURRENT_TIMESTAMP), which is UTC too but carries no zone.
// The page's date parser reads a zoneless text as local time, which would shift it by the
// computer's offset, so both forms are read as UTC here.
const ZONELESS = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/;

/** Milliseconds since the epoch of a stored time stamp; NaN when the text is not a date. */
export function parseStoredTime(text: unknown): number {
  if (typeof text !== "string") return NaN;
  const zoneless = ZONELESS.exec(text.trim());
  if (zoneless) return Date.parse(`${zoneless[1]}T${zoneless[2]}Z`);
  return Date.parse(text);
}

const two = (n: number) => String(n).padStart(2, "0");

/** "M/D HH:mm" in the computer's time zone; "—" for a text that is not a date. */
export function formatShortDateTime(text: unknown): string {
  const ms = parseStoredTime(text);
  if (!Number.isFinite(ms)) return "—";
  const d = new Date(ms);
  return `${d.getMonth() + 1}/${d.getDate()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
