// Local storage may be unavailable in a locked-down web view; the page then works with its
// defaults instead of failing.

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (err) {
    console.error(`could not store ${key}:`, err);
  }
}
