// A real HTTP server on 127.0.0.1 standing in for the analysis sidecar in page tests. Each path
// is answered by a route the test sets: a status with a JSON (or raw text) body, after an
// optional delay, or no answer at all. It answers CORS as the real sidecar must for the window's
// page origin. Every request but the preflights is recorded with its method, headers and parsed
// body.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

// `until`: the answer waits for the test to settle this promise (an order of replies that no
// machine's speed can change).
export type Route =
  | { status?: number; json?: unknown; text?: string; delayMs?: number; until?: Promise<unknown> }
  | "hang";

export interface SeenRequest {
  method: string;
  path: string;
  contentType: string | undefined;
  body: unknown;
}

export class FakeSidecar {
  readonly requests: SeenRequest[] = [];
  private readonly routes = new Map<string, Route>();
  private readonly hanging = new Set<ServerResponse>();
  private server: Server | null = null;
  port = 0;

  route(path: string, route: Route): this {
    this.routes.set(path, route);
    return this;
  }

  async start(): Promise<this> {
    this.server = createServer((req, res) => void this.handle(req, res));
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    this.port = (this.server.address() as AddressInfo).port;
    return this;
  }

  async stop(): Promise<void> {
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
    const server = this.server;
    this.server = null;
    if (server) {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    }
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const raw = Buffer.concat(chunks).toString("utf8");
    let body: unknown = undefined;
    if (raw) {
      try {
        body = JSON.parse(raw);
      } catch {
        body = raw;
      }
    }
    const path = req.url ?? "/";
    const cors = {
      "Access-Control-Allow-Origin": req.headers.origin ?? "*",
      "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
      "Access-Control-Allow-Headers": "Content-Type",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    this.requests.push({ method: req.method ?? "", path, contentType: req.headers["content-type"], body });
    const route = this.routes.get(path) ?? { status: 404, json: { detail: "no route" } };
    if (route === "hang") {
      this.hanging.add(res);
      return;
    }
    if (route.delayMs || route.until) {
      this.hanging.add(res);
      await (route.until ?? new Promise((resolve) => setTimeout(resolve, route.delayMs)));
      if (!this.hanging.delete(res)) return;
    }
    res.writeHead(route.status ?? 200, { ...cors, "Content-Type": "application/json" });
    res.end(route.text ?? JSON.stringify(route.json ?? null));
  }
}

/** A well-formed "/analyze" answer. */
export function analysisReply(k = 0.3506) {
  return {
    ok: true,
    data: {
      thermal_conductivity: k,
      uncertainty: 0.00123456,
      r_squared: 0.9987654,
      slope: 12.3456789,
      frame_count: 480,
      plot_data: {
        raw: { x: [0, 1, 2], y: [0, 12.3, 24.7] },
        fit: { x: [0, 2], y: [0.1, 24.6] },
        time_series: { x: [0, 0.01, 0.02], y: [25, 25.1, 25.2] },
      },
    },
  };
}
