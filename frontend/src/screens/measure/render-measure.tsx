// The measure screen inside the page's providers, as the shell shows it, for tests and benchmarks.
import { renderWithProviders } from "../../test-support/render";
import { MeasurePage } from "./MeasurePage";

export function renderMeasurePage() {
  return renderWithProviders(<MeasurePage />);
}
