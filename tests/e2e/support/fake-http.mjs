// A scripted HTTP server on loopback for end-to-end tests: it stands in for the analysis
// sidecar (which the page calls cross-origin from kalvex://localhost, so it answers CORS
// preflights and adds CORS headers to every reply) and for the cloud server (which the back end
// calls with libcurl).
//
//   const fake = await startFakeHttp();       // 127.0.0.1, a free port
//   fake.port, fake.url                        // e.g. 40123, 'http://127.0.0.1:40123'
//   fake.route('POST', '/analyze', reply)      // one reply, used for every request
//   fake.route('GET', '/health', [r1, r2])     // r1 for the first request, r2 for every later one
//   fake.requests                              // every request, OPTIONS preflights included:
//                                              //   { method, path, query, url, headers, raw, body }
//                                              //   raw: the body as text; body: parsed JSON or null
//   fake.requestsTo('POST', '/analyze')        // those of one route
//   await fake.waitForRequest('POST', '/analyze', { count: 1, timeoutMs: 10000 })
//   fake.clear()                               // forgets the recorded requests
//   await fake.stop()                          // ends every connection, hanging ones too
//
// A reply is an object, or a function (request) => object (or a promise of one) for a reply
// computed from the request. Its fields, all optional:
//   status   HTTP status (200)
//   json     a value sent as application/json
//   body     a string or Buffer sent as it is (text/plain unless headers say otherwise)
//   headers  extra response headers
//   delayMs  wait this long before answering
//   hang     true: never answer (until the client gives up or the server stops)
//   destroy  true: drop the connection without an answer
// A request to a route that was not set gets 404 with {"error":"no route"}. An OPTIONS
// request to any path is a preflight and gets 204 with the CORS headers, unless a route for
// OPTIONS on that path was set.
import { createServer } from 'node:http';

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? 'Content-Type, Authorization',
    'Access-Control-Max-Age': '0',
    Vary: 'Origin',
  };
}

function parseJson(text) {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export async function startFakeHttp() {
  const routes = new Map(); // "METHOD path" -> { replies, next }
  const requests = [];
  const waiters = new Set();
  const timers = new Set();
  const sockets = new Set();
  let stopped = false;

  const key = (method, path) => `${method.toUpperCase()} ${path}`;

  function notify() {
    for (const waiter of waiters) waiter();
  }

  function pick(method, path) {
    const route = routes.get(key(method, path));
    if (!route) return undefined;
    const reply = route.replies[Math.min(route.next, route.replies.length - 1)];
    route.next += 1;
    return reply;
  }

  function send(req, res, reply) {
    if (stopped || res.destroyed) return;
    if (reply.destroy) {
      req.socket.destroy();
      return;
    }
    if (reply.hang) return; // the connection stays open until the client or stop() ends it
    const headers = { ...corsHeaders(req) };
    let payload = '';
    if (reply.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(reply.json);
    } else if (reply.body !== undefined) {
      headers['Content-Type'] = 'text/plain; charset=utf-8';
      payload = reply.body;
    }
    Object.assign(headers, reply.headers ?? {});
    res.writeHead(reply.status ?? 200, headers);
    res.end(payload);
  }

  async function answer(req, res, record) {
    let reply = pick(req.method, record.path);
    if (reply === undefined) {
      if (req.method === 'OPTIONS') reply = { status: 204 };
      else reply = { status: 404, json: { error: 'no route' } };
    }
    if (typeof reply === 'function') {
      try {
        reply = await reply(record);
      } catch (error) {
        reply = { status: 500, json: { error: String(error?.message ?? error) } };
      }
    }
    reply ??= { status: 204 };
    if (reply.delayMs > 0) {
      await new Promise((resolve) => {
        const timer = setTimeout(() => {
          timers.delete(timer);
          resolve();
        }, reply.delayMs);
        timers.add(timer);
      });
    }
    send(req, res, reply);
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const raw = Buffer.concat(chunks).toString('utf8');
      const record = {
        method: req.method,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        url: req.url,
        headers: { ...req.headers },
        raw,
        body: parseJson(raw),
      };
      requests.push(record);
      notify();
      answer(req, res, record).catch(() => res.destroy());
    });
    req.on('error', () => {});
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on('clientError', (_error, socket) => socket.destroy());

  const port = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });

  const fake = {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    route(method, path, replies) {
      const list = Array.isArray(replies) ? replies : [replies];
      if (list.length === 0) throw new Error('a route needs at least one reply');
      routes.set(key(method, path), { replies: list, next: 0 });
      return fake;
    },
    requestsTo(method, path) {
      return requests.filter((r) => r.method === method.toUpperCase() && r.path === path);
    },
    waitForRequest(method, path, { count = 1, timeoutMs = 10000 } = {}) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const seen = fake.requestsTo(method, path);
          if (seen.length < count) return false;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(seen[count - 1]);
          return true;
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no ${count}. ${method} ${path} within ${timeoutMs} ms ` +
            `(seen: ${requests.map((r) => `${r.method} ${r.path}`).join(', ') || 'nothing'})`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    clear() {
      requests.length = 0;
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      const closed = new Promise((resolve) => server.close(() => resolve()));
      server.closeAllConnections();
      for (const socket of sockets) socket.destroy();
      await closed;
    },
  };
  return fake;
}

/** A loopback port nothing listens on (for a sidecar or server that is not there). */
export async function deadPort() {
  const server = createServer();
  const port = await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
  await new Promise((resolve) => server.close(resolve));
  return port;
}
