import { describe, expect, it } from "vitest";
import { fillCount, Translations, type TextTable } from "./translations";

// Every key as "group.key", with the walkthrough steps flattened to "onboarding.steps.N.field".
function leaves(table: TextTable): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [group, entries] of Object.entries(table)) {
    for (const [key, value] of Object.entries(entries as Record<string, unknown>)) {
      if (Array.isArray(value)) {
        value.forEach((step, i) => {
          for (const [field, text] of Object.entries(step as Record<string, unknown>)) {
            out.set(`${group}.${key}.${i}.${field}`, text);
          }
        });
      } else {
        out.set(`${group}.${key}`, value);
      }
    }
  }
  return out;
}

describe("Translations", () => {
  it("has the same keys in both languages, nine groups, 277 keys", () => {
    const { ko, en } = Translations;
    expect(Object.keys(ko)).toEqual(["nav", "home", "measure", "history", "settings", "recipe", "algorithm", "onboarding", "toast"]);
    expect(Object.keys(en)).toEqual(Object.keys(ko));
    const counts = Object.fromEntries(Object.entries(ko).map(([g, e]) => [g, Object.keys(e).length]));
    expect(counts).toEqual({ nav: 6, home: 36, measure: 27, history: 36, settings: 53, recipe: 30, algorithm: 74, onboarding: 5, toast: 10 });
    for (const group of Object.keys(ko) as (keyof TextTable)[]) {
      expect(Object.keys(en[group]), group).toEqual(Object.keys(ko[group]));
    }
    expect([...leaves(en).keys()]).toEqual([...leaves(ko).keys()]);
    expect(ko.onboarding.steps).toHaveLength(4);
    expect(en.onboarding.steps).toHaveLength(4);
  });

  it("has no empty or non-text entry in either language", () => {
    for (const lang of ["ko", "en"] as const) {
      for (const [key, text] of leaves(Translations[lang])) {
        expect(typeof text, `${lang} ${key}`).toBe("string");
        expect((text as string).trim(), `${lang} ${key}`).not.toBe("");
      }
    }
  });

  it("holds the count placeholder in exactly the two counted texts", () => {
    for (const lang of ["ko", "en"] as const) {
      const holders = [...leaves(Translations[lang])].filter(([, v]) => String(v).includes("{n}")).map(([k]) => k);
      expect(holders, lang).toEqual(["home.pending", "settings.syncPending"]);
    }
  });

  it.each([
    ["ko", "home", "연결됨 (대기 3건)"],
    ["en", "home", "Connected (3 pending)"],
    ["ko", "settings", "대기 3건"],
    ["en", "settings", "3 pending"],
  ] as const)("fills the count in %s %s.pending", (lang, group, expected) => {
    const t = Translations[lang];
    const text = group === "home" ? t.home.pending : t.settings.syncPending;
    expect(fillCount(text, 3)).toBe(expected);
  });

  it("replaces only the first placeholder and takes the count literally", () => {
    expect(fillCount("{n} of {n}", 12)).toBe("12 of {n}");
    expect(fillCount("no count", 5)).toBe("no count");
    expect(fillCount("대기 {n}건", 0)).toBe("대기 0건");
  });

  it("keeps the walkthrough's own texts", () => {
    expect(Translations.ko.onboarding.start).toBe("시작하기 🚀");
    expect(Translations.en.onboarding.start).toBe("Get Started 🚀");
    expect(Translations.ko.onboarding.steps.map((s) => s.icon)).toEqual(["🔬", "📊", "🗂", "📋"]);
    expect(Translations.en.onboarding.steps.map((s) => s.icon)).toEqual(["🔬", "📊", "🗂", "📋"]);
  });
});
