// A download the window saves into the user's download folder: the page clicks a temporary
// link with `download`, as a browser page would, and the window tells it how the download ended.
import { listenEvent, type Unsubscribe } from "../bridge/bridge";

/** The window's word on each download it was handed. */
export const DOWNLOAD_ENDED_EVENT = "download:ended";

interface DownloadEnded {
  url: string;
  saved: boolean;
  path: string | null;
  error: string | null;
}

/** Saved at `path`, or not saved for the reason `error` (the window's wording). */
export type DownloadOutcome = { saved: true; path: string } | { saved: false; error: string };

function downloadUrl(url: string, fileName: string): void {
  const link = document.createElement("a");
  link.href = url;
  // The web view keeps only what follows the last "/" of the name before the window sees it
  // ("Epoxy 50/50.json" would arrive as "50.json"); the window's own rule turns it into "_".
  link.download = fileName.replaceAll("/", "_");
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
}

function outcomeOf(payload: DownloadEnded): DownloadOutcome {
  if (payload.saved === true && typeof payload.path === "string") return { saved: true, path: payload.path };
  return { saved: false, error: typeof payload.error === "string" ? payload.error : String(payload.error) };
}

/**
 * Downloads the blob under the name and resolves once the window has saved it, or could not;
 * never rejects. Without the window's word (no subscription) nothing is handed over.
 */
export async function downloadBlob(blob: Blob, fileName: string): Promise<DownloadOutcome> {
  const url = URL.createObjectURL(blob);
  let ended: (outcome: DownloadOutcome) => void = () => {};
  const outcome = new Promise<DownloadOutcome>((resolve) => {
    ended = resolve;
  });
  let unsubscribe: Unsubscribe;
  try {
    // Listening before the click: the window may be done before the click returns.
    unsubscribe = await listenEvent<DownloadEnded>(DOWNLOAD_ENDED_EVENT, (message) => {
      const payload = message.payload;
      if (payload && typeof payload === "object" && payload.url === url) ended(outcomeOf(payload));
    });
  } catch (err) {
    URL.revokeObjectURL(url);
    return { saved: false, error: String(err) };
  }
  try {
    downloadUrl(url, fileName);
    return await outcome;
  } catch (err) {
    return { saved: false, error: String(err) };
  } finally {
    // The window has read the address by the time it has said how the download ended.
    URL.revokeObjectURL(url);
    void unsubscribe().catch(() => {});
  }
}
