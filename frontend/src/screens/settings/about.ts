// Facts about the running program that the About section shows. The window hands them to the
// page before its script runs (`__KALVEX_ABOUT__`: the platform as the window reads it at run
// time and the path of the database file); outside the window only the operating system can be
// told, from the user agent.
import { DASH, isPlainObject } from "../../lib/guards";

export interface AboutFacts {
  platform: string;
  dbPath: string;
}

declare global {
  interface Window {
    __KALVEX_ABOUT__?: unknown;
  }
}

function osFromUserAgent(userAgent: string): string {
  if (/Windows/i.test(userAgent)) return "Windows";
  if (/Mac OS X|Macintosh/i.test(userAgent)) return "macOS";
  if (/Linux|X11/i.test(userAgent)) return "Linux";
  return DASH;
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

export function readAboutFacts(win: Window = window): AboutFacts {
  const given = win.__KALVEX_ABOUT__;
  const facts = isPlainObject(given) ? given : {};
  return {
    platform: text(facts.platform) ?? osFromUserAgent(win.navigator.userAgent),
    dbPath: text(facts.db_path) ?? DASH,
  };
}
