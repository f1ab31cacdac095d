// A stand-in for a canvas 2D context that records what is drawn, for tests and the benchmark
// (jsdom has no canvas). Paths are kept as lists of points with the style they were stroked in.
import type { ChartContext } from "./draw";

export interface StrokedPath {
  points: [number, number][];
  strokeStyle: string;
  lineWidth: number;
  dash: number[];
}

export interface DrawnText {
  text: string;
  x: number;
  y: number;
  font: string;
  align: CanvasTextAlign;
  fillStyle: string;
}

export class RecordingContext implements ChartContext {
  fillStyle: string | CanvasGradient | CanvasPattern = "#000";
  strokeStyle: string | CanvasGradient | CanvasPattern = "#000";
  lineWidth = 1;
  font = "10px sans-serif";
  textAlign: CanvasTextAlign = "start";
  readonly paths: StrokedPath[] = [];
  readonly texts: DrawnText[] = [];
  readonly fills: { x: number; y: number; w: number; h: number; fillStyle: string }[] = [];
  transform: number[] = [1, 0, 0, 1, 0, 0];
  clears = 0;
  segments = 0;
  private current: [number, number][] = [];
  private dash: number[] = [];

  setTransform(...args: unknown[]): void {
    this.transform = args as number[];
  }
  clearRect(): void {
    this.clears++;
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.fills.push({ x, y, w, h, fillStyle: String(this.fillStyle) });
  }
  fillText(text: string, x: number, y: number): void {
    this.texts.push({ text, x, y, font: this.font, align: this.textAlign, fillStyle: String(this.fillStyle) });
  }
  beginPath(): void {
    this.current = [];
  }
  moveTo(x: number, y: number): void {
    this.current.push([x, y]);
  }
  lineTo(x: number, y: number): void {
    this.segments++;
    this.current.push([x, y]);
  }
  stroke(): void {
    this.paths.push({ points: this.current, strokeStyle: String(this.strokeStyle), lineWidth: this.lineWidth, dash: [...this.dash] });
  }
  setLineDash(segments: number[]): void {
    this.dash = [...segments];
  }
}
