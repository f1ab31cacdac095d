// The window's side of the page's downloads, for the page's tests: a clicked download link is
// kept with its name and blob, and the window's word on how it ended ("download:ended") follows
// on the fake back end: at once as saved, refused with `failWith`, or, with `hold`, when the
// test calls end().
import { vi } from "vitest";
import type { FakeTransport } from "../bridge/fake-transport";
import { DOWNLOAD_ENDED_EVENT } from "../lib/download";

export interface HandedDownload {
  name: string;
  url: string;
  blob: Blob | undefined;
}

export interface FakeDownloads {
  readonly handed: HandedDownload[];
  names(): string[];
  /** The window's reason for not saving the next downloads; null saves them. */
  failWith: string | null;
  /** Keeps the next downloads waiting for end(). */
  hold: boolean;
  /** Tells the page how its i-th download ended: saved, or not for `error`. */
  end(i: number, error?: string): void;
}

export function fakeDownloads(backend: FakeTransport): FakeDownloads {
  const blobs = new Map<string, Blob>();
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:kalvex://localhost/${blobs.size}`;
    blobs.set(url, blob);
    return url;
  });
  URL.revokeObjectURL = vi.fn();
  const downloads: FakeDownloads = {
    handed: [],
    names: () => downloads.handed.map((d) => d.name),
    failWith: null,
    hold: false,
    end(i, error) {
      const d = downloads.handed[i];
      if (!d) throw new Error(`no download #${i} (${downloads.handed.length} handed over)`);
      backend.emit(
        DOWNLOAD_ENDED_EVENT,
        error === undefined
          ? { url: d.url, saved: true, path: `/home/u/Downloads/${d.name}`, error: null }
          : { url: d.url, saved: false, path: null, error },
      );
    },
  };
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    const url = this.href;
    downloads.handed.push({ name: this.download, url, blob: blobs.get(url) });
    if (downloads.hold) return;
    const i = downloads.handed.length - 1;
    const error = downloads.failWith ?? undefined;
    // The window answers after the click has returned.
    queueMicrotask(() => downloads.end(i, error));
  });
  return downloads;
}
