// The page's HTTP side: loopback only, its own files only (a fixed list read at start), the
// board's state as JSON and as a stream of server-sent events, and the commands as POSTs.
import http from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { InputError, CommandError, shown } from './board.js';
import { GdbError, ConnectionLost, RequestTimeout } from './gdb/client.js';
import { ProtocolError } from './gdb/rsp.js';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.svg': 'image/svg+xml' };
const MAX_BODY = 16 * 1024;
const MAX_BACKLOG = 256 * 1024; // of a stream of events not read by its client

class TooLarge extends InputError {
  constructor() {
    super(`the request is larger than ${MAX_BODY} bytes`);
  }
}

// What each command takes: its fields, those it needs marked with "!". A field it does not know
// is refused (a misspelt "field" would otherwise write the whole register).
const COMMAND_FIELDS = {
  read: ['address!'],
  write: ['address!', 'value!', 'field'],
  refresh: [],
  writeback: [],
  mirror: ['address!', 'value!'],
  set: ['name!', 'value!'],
  cancel: ['flag!'],
};

function checkFields(op, body) {
  const fields = COMMAND_FIELDS[op].map((f) => f.replace('!', ''));
  const takes = fields.length ? `it takes ${fields.join(', ')}` : 'it takes none';
  for (const [k, v] of Object.entries(body)) {
    if (!fields.includes(k)) throw new InputError(`${op}: no field ${shown(k)} (${takes})`);
    if (typeof v !== 'string' && typeof v !== 'number') {
      const kind = Array.isArray(v) ? 'an array' : v === null ? 'null' : typeof v === 'object' ? 'an object' : `a ${typeof v}`;
      throw new InputError(`${op}: ${k} is ${kind}: a number or a name is expected`);
    }
  }
  for (const f of COMMAND_FIELDS[op]) {
    if (f.endsWith('!') && !Object.hasOwn(body, f.slice(0, -1))) throw new InputError(`${op}: ${f.slice(0, -1)} is missing (${takes})`);
  }
}

// How a command's failure is answered: refused before anything was written (400), or the board
// did not do it (409). Anything else is a fault of this program.
function statusOf(e) {
  if (e instanceof InputError) return 400;
  if ([CommandError, GdbError, ConnectionLost, RequestTimeout, ProtocolError].some((k) => e instanceof k)) return 409;
  return 500;
}

const clip = (text, n = 60) => (text.length > n ? text.slice(0, n - 3) + '...' : text);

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
  // Every refusal is JSON that says what was wrong, for the page and for a script alike.
  const refuse = (res, status, error) => json(res, status, { ok: false, error });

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
    if (!hosts.has(req.headers.host)) {
      return refuse(res, 403, `this server answers for ${[...hosts].join(' or ')} only, not for ${shown(req.headers.host ?? '')}`);
    }
    let url;
    try {
      url = new URL(req.url, `http://${req.headers.host}`);
    } catch {
      return refuse(res, 400, `the request's target ${shown(req.url)} is no path`);
    }
    const where = clip(url.pathname);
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
      if (!asset) return refuse(res, 404, `nothing at ${where}`);
      return send(res, 200, asset.type, req.method === 'HEAD' ? undefined : asset.body);
    }
    if (req.method === 'POST' && url.pathname.startsWith('/api/')) {
      const origin = req.headers.origin;
      if (origin && !(origin.startsWith('http://') && hosts.has(origin.slice('http://'.length)))) {
        return refuse(res, 403, `a command from ${shown(origin)} is refused: only this server's own page sends commands`);
      }
      const op = url.pathname.slice(5);
      if (!Object.hasOwn(commands, op)) return refuse(res, 404, `no command ${shown(op)} (the commands: ${Object.keys(commands).join(', ')})`);
      // A page of another origin can post JSON only after asking (a preflight, refused here),
      // so a browser that leaves the Origin out still cannot carry a command across.
      const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
      if (type !== 'application/json') return refuse(res, 415, 'a command is a JSON object sent as application/json');
      let body;
      try {
        const text = await readBody(req);
        try {
          body = text ? JSON.parse(text) : {};
        } catch (e) {
          throw new InputError(`the request is not JSON: ${clip(e.message, 100)}`);
        }
        if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new InputError('the request is not a JSON object');
      } catch (e) {
        if (e instanceof TooLarge) {
          res.setHeader('Connection', 'close');
          req.resume();
          return refuse(res, 413, e.message);
        }
        return refuse(res, 400, e instanceof InputError ? e.message : `the request could not be read: ${e.code || e.message}`);
      }
      try {
        checkFields(op, body);
        const result = await commands[op](body);
        return json(res, 200, { ok: true, result });
      } catch (e) {
        const status = statusOf(e);
        if (status === 500) console.error(`host program: ${op} failed: ${e.stack}`);
        return refuse(res, status, status === 500 ? `${op} failed inside the host program: ${e.message}` : e.message);
      }
    }
    return refuse(res, 405, `${shown(req.method)} is not allowed on ${where} (files and the state are read with GET, commands sent with POST to /api/<command>)`);
  });

  // Requests Node's parser refuses (a head over its limit, a line that is no HTTP) get a JSON
  // refusal as well, instead of a bare status line; as Node does, only on a connection that has
  // had nothing written to it yet (a refusal written into an event stream would break it).
  server.on('clientError', (err, socket) => {
    if (err.code === 'ECONNRESET' || !socket.writable || socket.bytesWritten > 0) return socket.destroy();
    let status = 400;
    let error = `the request is not HTTP this server reads (${err.reason || err.code})`;
    if (err.code === 'HPE_HEADER_OVERFLOW') [status, error] = [431, `the request's line and headers are longer than ${http.maxHeaderSize} bytes`];
    else if (err.code === 'ERR_HTTP_REQUEST_TIMEOUT') [status, error] = [408, 'the request did not arrive in time'];
    const body = JSON.stringify({ ok: false, error });
    socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`);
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
