// A client of the GDB remote serial protocol over TCP, for what the host program needs: memory
// reads and writes, in non-stop mode when the server offers it, so that memory is read while the
// firmware runs. One request is outstanding at a time; later ones wait their turn.
import net from 'node:net';
import { EventEmitter } from 'node:events';
import { Parser, frame, fromHex, toHex, ProtocolError } from './rsp.js';

export class GdbError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code; // the server's error number, when it gave one
  }
}
export class ConnectionLost extends Error {}
export class RequestTimeout extends Error {}

const MAX_RESENDS = 3; // of a request the server refused, or of a reply that came damaged
const MAX_STOP_REPLIES = 256; // one per stopped thread; a server that sends more is not believed
// The longest reply taken: a memory read of 4096 bytes is 8 KiB of hex digits.
const MAX_REPLY = 64 * 1024;

export class GdbClient extends EventEmitter {
  #socket = null;
  #parser;
  #queue = [];
  #current = null;
  #ackMode = true;
  #closed = false;
  #draining = false; // the stop replies are being drained
  #drainAgain = false; // a stop notification came during the drain

  constructor({ timeoutMs = 2000 } = {}) {
    super();
    this.timeoutMs = timeoutMs;
    this.features = new Map();
    this.nonStop = false;
    this.maxPacket = 4096;
    this.stopped = false; // a thread reported stopped and not resumed
    this.#parser = new Parser((e) => this.#onEvent(e), { maxPacket: MAX_REPLY });
  }

  // Connects and negotiates: features, no-acknowledgement mode, non-stop mode if asked for and
  // offered. Resolves with the client itself.
  static async connect(host, port, { timeoutMs = 2000, nonStop = true } = {}) {
    const client = new GdbClient({ timeoutMs });
    await client.#open(host, port);
    try {
      await client.#negotiate(nonStop);
    } catch (e) {
      client.close();
      throw e;
    }
    return client;
  }

  #open(host, port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host, port });
      socket.setNoDelay(true);
      const fail = (err) => {
        socket.destroy();
        reject(new ConnectionLost(`cannot connect to ${host}:${port}: ${err.code || err.message}`));
      };
      const timer = setTimeout(() => fail(new Error('connection timed out')), this.timeoutMs);
      socket.once('error', fail);
      socket.once('connect', () => {
        clearTimeout(timer);
        socket.off('error', fail);
        this.#socket = socket;
        socket.on('data', (chunk) => this.#parser.push(chunk));
        socket.on('error', (err) => this.#lost(`connection error: ${err.code || err.message}`));
        socket.on('close', () => this.#lost('the server closed the connection'));
        resolve();
      });
    });
  }

  async #negotiate(nonStop) {
    const reply = await this.request('qSupported:swbreak+;hwbreak+;vContSupported+');
    for (const item of reply.split(';')) {
      if (!item) continue;
      const eq = item.indexOf('=');
      if (eq >= 0) this.features.set(item.slice(0, eq), item.slice(eq + 1));
      else this.features.set(item.slice(0, -1), item.at(-1)); // name+ / name- / name?
    }
    const size = parseInt(this.features.get('PacketSize') ?? '', 16);
    if (Number.isFinite(size) && size >= 64) this.maxPacket = Math.min(size, 1 << 16);
    if (this.features.get('QStartNoAckMode') === '+') {
      if ((await this.request('QStartNoAckMode')) === 'OK') this.#ackMode = false;
    }
    if (nonStop && this.features.get('QNonStop') === '+') {
      const r = await this.request('QNonStop:1');
      if (r !== 'OK') throw new GdbError(`the server refused non-stop mode: ${r}`);
      this.nonStop = true;
    }
    // The stop state: in non-stop mode "OK" (all running) or the first of the stop replies.
    const status = await this.request('?');
    if (this.nonStop) {
      if (status !== 'OK') {
        this.stopped = true;
        await this.#drainStops();
      }
    } else {
      this.stopped = /^[ST]/.test(status);
    }
  }

  // Resumes every thread (non-stop mode: the reply is OK and the threads run on).
  async resume() {
    if (!this.nonStop) throw new GdbError('the server runs in all-stop mode: memory cannot be read while the target runs');
    const r = await this.request('vCont;c');
    if (r !== 'OK') throw new GdbError(`the server did not resume the target: ${r}`);
    this.stopped = false;
  }

  // Sends one packet and resolves with the reply's data (a latin1 string). Error replies
  // (`Exx`, `E.text`) reject with GdbError.
  request(data, { binary = false } = {}) {
    if (this.#closed) return Promise.reject(new ConnectionLost('not connected'));
    return new Promise((resolve, reject) => {
      this.#queue.push({ packet: frame(data), data, resolve, reject, binary, resends: 0, damaged: 0 });
      this.#next();
    });
  }

  async readMemory(address, length) {
    const parts = [];
    const chunk = Math.max(1, Math.min(4096, Math.floor((this.maxPacket - 8) / 2)));
    let done = 0;
    while (done < length) {
      const n = Math.min(chunk, length - done);
      const reply = await this.request(`m${(address + done).toString(16)},${n.toString(16)}`);
      if (reply.length === 0) throw new GdbError(`the server does not read memory at 0x${(address + done).toString(16)}`);
      const bytes = fromHex(reply);
      if (bytes.length === 0 || bytes.length > n) throw new ProtocolError(`memory read returned ${bytes.length} bytes for ${n}`);
      parts.push(bytes);
      done += bytes.length;
    }
    return Buffer.concat(parts);
  }

  async writeMemory(address, bytes) {
    const chunk = Math.max(1, Math.floor((this.maxPacket - 32) / 2));
    for (let done = 0; done < bytes.length; done += chunk) {
      const part = bytes.subarray(done, done + chunk);
      const reply = await this.request(`M${(address + done).toString(16)},${part.length.toString(16)}:${toHex(part)}`);
      if (reply !== 'OK') throw new GdbError(`unexpected reply to a memory write: "${reply.slice(0, 40)}"`);
    }
  }

  close() {
    this.#closed = true;
    if (this.#socket) this.#socket.destroy();
    this.#failAll(new ConnectionLost('connection closed'));
  }

  get connected() {
    return !this.#closed;
  }

  #next() {
    if (this.#current || this.#queue.length === 0 || this.#closed) return;
    this.#current = this.#queue.shift();
    this.#send();
  }

  #send() {
    const cur = this.#current;
    clearTimeout(cur.timer);
    cur.timer = setTimeout(() => {
      // The stream's state is unknown after a lost reply: the connection is given up.
      this.#lost(`no reply to "${cur.data.slice(0, 24)}" within ${this.timeoutMs} ms`, RequestTimeout);
    }, this.timeoutMs);
    this.#socket.write(cur.packet);
  }

  #finish(err, value) {
    const cur = this.#current;
    if (!cur) return;
    clearTimeout(cur.timer);
    this.#current = null;
    if (err) cur.reject(err);
    else cur.resolve(value);
    this.#next();
  }

  #onEvent(e) {
    switch (e.type) {
      case 'ack':
        return;
      case 'nak':
        // Without acknowledgements a stray "-" is noise: sending the request again would bring a
        // second reply, which the next request would take for its own.
        if (!this.#ackMode) return;
        if (this.#current && this.#current.resends++ < MAX_RESENDS) this.#send();
        else if (this.#current) this.#finish(new ProtocolError('the server rejected the packet repeatedly'));
        return;
      case 'bad':
        // A damaged packet: ask for it again while acknowledgements are on (a few times: a
        // server that damages every copy is given up). Without them it cannot be told whether it
        // was the reply, so the connection is given up, as after a lost reply, rather than the
        // next reply taken for this request's. A packet over the limit would come again as long.
        if (e.marker !== '$') return;
        if (e.tooLong) this.#lost(`reply ${e.reason}`, ProtocolError);
        else if (!this.#ackMode) this.#lost(`damaged reply: ${e.reason}`, ProtocolError);
        else if (this.#current && ++this.#current.damaged > MAX_RESENDS) this.#lost(`${this.#current.damaged} damaged replies in a row: ${e.reason}`, ProtocolError);
        else this.#socket.write('-');
        return;
      case 'notification':
        this.#onNotification(e.data.toString('latin1'));
        return;
      case 'packet': {
        if (this.#ackMode) this.#socket.write('+');
        const text = e.data.toString('latin1');
        // Output of the target's console ("O" and hex digits), which may come before a reply:
        // no reply of a request sent here looks like that.
        if (/^O(?:[0-9a-fA-F]{2})+$/.test(text)) {
          this.emit('console', Buffer.from(text.slice(1), 'hex').toString('latin1'));
          return;
        }
        if (!this.#current) {
          this.emit('unexpected', text);
          return;
        }
        const m = /^E([0-9a-fA-F]{2})$/.exec(text);
        if (m) this.#finish(new GdbError(`the server answered error ${m[1]} to "${this.#current.data.slice(0, 24)}"`, parseInt(m[1], 16)));
        else if (text.startsWith('E.')) this.#finish(new GdbError(`the server answered: ${text.slice(2)}`));
        else this.#finish(null, text);
      }
    }
  }

  // A server sends its next stop notification only once the last drain has ended; one that
  // sends more meanwhile gets one more drain after this one, not a drain for each (which would
  // queue a request for each notification without bound).
  #onNotification(text) {
    if (!text.startsWith('Stop:')) return;
    this.stopped = true;
    this.emit('stop', text.slice(5));
    if (this.#draining) {
      this.#drainAgain = true;
      return;
    }
    this.#draining = true;
    (async () => {
      do {
        this.#drainAgain = false;
        await this.#drainStops();
      } while (this.#drainAgain && !this.#closed);
    })()
      .catch((e) => {
        if (e instanceof ProtocolError) this.#lost(e.message, ProtocolError);
      })
      .finally(() => (this.#draining = false));
  }

  // Drains the server's queue of stop replies, as the protocol asks: vStopped until "OK" (or an
  // empty reply, from a server that does not know the packet).
  async #drainStops() {
    for (let n = 0; n < MAX_STOP_REPLIES; n++) {
      const r = await this.request('vStopped');
      if (r === 'OK' || r === '') return;
    }
    throw new ProtocolError(`the server sent more than ${MAX_STOP_REPLIES} stop replies`);
  }

  #lost(reason, Kind = ConnectionLost) {
    if (this.#closed) return;
    this.#closed = true;
    if (this.#socket) this.#socket.destroy();
    this.#failAll(new Kind(reason));
    this.emit('lost', reason);
  }

  #failAll(err) {
    const cur = this.#current;
    this.#current = null;
    if (cur) {
      clearTimeout(cur.timer);
      cur.reject(err);
    }
    for (const q of this.#queue.splice(0)) q.reject(err);
  }
}
