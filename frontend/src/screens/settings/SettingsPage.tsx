// This screen's content comes with its own change; until then the screen is empty.
export function SettingsPage() {
  return <section className="screen-empty" />;
}
