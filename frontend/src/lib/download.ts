// A download the window saves into the user's download folder: the page clicks a temporary
// link with `download`, as a browser page would.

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

/** Downloads the blob under the name; its object address is freed once the window has it. */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  try {
    downloadUrl(url, fileName);
  } finally {
    // The window reads the address after the click returns: free it a little later.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
