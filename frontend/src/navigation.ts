export const TAB_IDS = ["home", "measure", "history", "recipe", "settings"] as const;

export type TabId = (typeof TAB_IDS)[number];

/** A tab, or "algorithm" for the advanced screen. */
export type NavigationId = TabId | "algorithm";

export function isTabId(id: unknown): id is TabId {
  return typeof id === "string" && (TAB_IDS as readonly string[]).includes(id);
}

export interface NavState {
  tab: TabId;
  advanced: boolean;
}

export const INITIAL_NAV: NavState = { tab: "home", advanced: false };

/**
 * "algorithm" opens the advanced screen and keeps the selected tab; a tab closes the advanced
 * screen and selects that tab. Anything else changes nothing.
 */
export function navigate(state: NavState, id: unknown): NavState {
  if (id === "algorithm") return state.advanced ? state : { ...state, advanced: true };
  if (!isTabId(id)) return state;
  if (state.tab === id && !state.advanced) return state;
  return { tab: id, advanced: false };
}
