// The page's HTTP side: loopback only, its own files only (a fixed list read at start), the
// board's state as JSON and as a stream of server-sent events, and the commands as POSTs.
import http from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { InputError } from './board.js';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.svg': 'image/svg+xml' };
const MAX_BODY = 16 * 1024;
const MAX_BACKLOG = 256 * 1024; // of a stream of events not read by its client

class TooLarge extends InputError {
  constructor() {
    super(`the request is larger than ${MAX_BODY} bytes`);
  }
}

function loadAssets(dir) {
  const assets = new Map();
  for (const name of readdirSync(dir)) {
    const type = TYPES[path.extname(name)];
    if (type) assets.set('/' + name, { type, body: readFileSync(path.join(dir, name)) });
  }
  assets.set('/', assets.get('/index.html'));
  return assets;
}

export function createServer({ board, publicDir, info }) {
  const assets = loadAssets(publicDir);
  const streams = new Set();
  let port = 0;
  let hosts = new Set(); // the names of this server in a Host header (a browser leaves port 80 out)

  const send = (res, status, type, body) => {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
    res.end(body);
  };
  const json = (res, status, value) => send(res, status, 'application/json', JSON.stringify(value));

  const state = () => ({ ...board.snapshot(), info });
  // Everything but the plot's history goes out on each change; a new page gets the history once.
  // (The image's description, which does not change, goes out only once too.)
  const update = () => {
    const { history, info: _info, ...rest } = state();
    const last = history.at(-1);
    const text = `data: ${JSON.stringify({ ...rest, sample: last ?? null })}\n\n`;
    for (const res of streams) {
      // A client that does not read its stream would have every update queued here for ever:
      // past a backlog it is dropped (a page's EventSource comes back by itself, to the whole state).
      if (res.writableLength > MAX_BACKLOG) {
        streams.delete(res);
        res.destroy();
      } else res.write(text);
    }
  };
  board.on('change', update);

  const commands = {
    read: (b) => board.readRegister(b.address),
    write: (b) => (b.field !== undefined ? board.writeRegisterField(b.address, b.field, b.value) : board.writeRegister(b.address, b.value)),
    refresh: () => board.refresh(),
    writeback: () => board.writeBack(),
    mirror: (b) => board.setMirror(b.address, b.value),
    set: (b) => board.setField(b.name, b.value),
    cancel: (b) => board.cancel(b.flag),
  };

  // A body beyond the limit is not kept: the rest is read and dropped, so that the client, still
  // sending, gets the refusal instead of a reset connection.
  const readBody = (req) =>
    new Promise((resolve, reject) => {
      if (Number(req.headers['content-length']) > MAX_BODY) return reject(new TooLarge());
      let size = 0;
      const chunks = [];
      req.on('data', (c) => {
        if (size > MAX_BODY) return;
        size += c.length;
        if (size <= MAX_BODY) chunks.push(c);
        else reject(new TooLarge());
      });
      req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      req.on('error', reject);
    });

  const server = http.createServer(async (req, res) => {
    // Only pages of this server: a request naming another host (DNS rebinding) or posted from
    // another origin is refused.
    if (!hosts.has(req.headers.host)) return send(res, 403, 'text/plain', 'forbidden\n');
    let url;
    try {
      url = new URL(req.url, `http://${req.headers.host}`);
    } catch {
      return send(res, 400, 'text/plain', 'bad request\n');
    }
    if (req.method === 'GET' || req.method === 'HEAD') {
      if (url.pathname === '/api/state') return json(res, 200, state());
      if (url.pathname === '/api/events') {
        if (req.method === 'HEAD') return send(res, 200, 'text/event-stream');
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
        res.write(`data: ${JSON.stringify({ ...state(), sample: null })}\n\n`);
        streams.add(res);
        req.on('close', () => streams.delete(res));
        return;
      }
      const asset = assets.get(url.pathname);
      if (!asset) return send(res, 404, 'text/plain', 'not found\n');
      return send(res, 200, asset.type, req.method === 'HEAD' ? undefined : asset.body);
    }
    if (req.method === 'POST' && url.pathname.startsWith('/api/')) {
      const origin = req.headers.origin;
      if (origin && !(origin.startsWith('http://') && hosts.has(origin.slice('http://'.length)))) {
        return send(res, 403, 'text/plain', 'forbidden\n');
      }
      const op = url.pathname.slice(5);
      if (!Object.hasOwn(commands, op)) return json(res, 404, { ok: false, error: `no command ${op}` });
      // A page of another origin can post JSON only after asking (a preflight, refused here),
      // so a browser that leaves the Origin out still cannot carry a command across.
      const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
      if (type !== 'application/json') return json(res, 415, { ok: false, error: 'a command is a JSON object sent as application/json' });
      let body;
      try {
        const text = await readBody(req);
        body = text ? JSON.parse(text) : {};
        if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new InputError('the request is not a JSON object');
      } catch (e) {
        if (e instanceof TooLarge) {
          res.setHeader('Connection', 'close');
          req.resume();
          return json(res, 413, { ok: false, error: e.message });
        }
        return json(res, 400, { ok: false, error: e instanceof InputError ? e.message : 'the request is not JSON' });
      }
      try {
        const result = await commands[op](body);
        return json(res, 200, { ok: true, result });
      } catch (e) {
        const status = e instanceof InputError ? 400 : 409;
        return json(res, status, { ok: false, error: e.message });
      }
    }
    return send(res, 405, 'text/plain', 'method not allowed\n');
  });

  return {
    server,
    listen(wanted) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(wanted, '127.0.0.1', () => {
          port = server.address().port;
          hosts = new Set(['127.0.0.1', 'localhost'].flatMap((h) => (port === 80 ? [h, `${h}:80`] : [`${h}:${port}`])));
          resolve(port);
        });
      });
    },
    // The board may go on polling for a while: its changes no longer reach the ended streams.
    close() {
      board.off('change', update);
      for (const res of streams) res.end();
      streams.clear();
      server.close();
    },
  };
}
