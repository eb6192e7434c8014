// The host program's session with the board: it keeps a connection to the GDB server (and
// makes a new one when it is lost), polls the device object and the register mirror in the
// background, and runs the register commands and field writes one at a time, whichever page
// asked for them, so that two handshakes never interleave.
import { EventEmitter } from 'node:events';
import { GdbClient, GdbError } from './gdb/client.js';
import { COMMAND_FLAGS, decodeField, encodeField, typeRange, withField } from './contract.js';

export class InputError extends Error {} // refused before anything was written
export class CommandError extends Error {} // written, but not carried out

// A value from a request as a message shows it: in quotes, cut short, and anything but a string
// as JSON, never through its own members (a "toString" in a JSON object is no function).
export function shown(value) {
  const text = typeof value === 'string' ? value : (JSON.stringify(value) ?? String(value));
  return `"${text.length > 40 ? text.slice(0, 37) + '...' : text}"`;
}

// Host-side limits of fields whose meaning is narrower than their type.
const FIELD_LIMITS = {
  en_gd_in1: [0, 100],
  ph_gd_in2: [0, 100],
  pwm1: [0, 100],
  pwm2: [0, 100],
  nSleep: [0, 1],
  drvoff: [0, 1],
};

const COMMAND_TEXT = {
  WriteCmd: 'write-back of the mirror',
  ManWriteCmd: 'single-register write',
  ManReadCmd: 'single-register read',
  ReadCmd: 'refresh of the mirror',
};

const HISTORY_SECONDS = 60;

export class Board extends EventEmitter {
  constructor({ host, port, contract, symbols, pollHz = 5, commandTimeoutMs = 1000, reconnectMs = 1000, log = console.log }) {
    super();
    this.host = host;
    this.port = port;
    this.contract = contract;
    this.pollMs = Math.round(1000 / pollHz);
    this.commandTimeoutMs = commandTimeoutMs;
    this.reconnectMs = reconnectMs;
    this.log = log;
    this.client = null;
    this.stopped = false;
    this.queue = Promise.resolve(); // commands, one after the other
    this.warnings = [];
    this.fieldByName = new Map(contract.fields.map((f) => [f.name, f]));
    this.object = this.#symbol(symbols, contract.symbols.deviceObject, contract.deviceObjectSize);
    this.mirror = this.#symbol(symbols, contract.symbols.registerMirror, contract.registerMirrorSize);
    this.state = {
      connection: { status: 'connecting', message: `connecting to the board at ${host}:${port}`, since: Date.now() },
      server: null,
      object: null, // field name -> value
      mirror: null, // 50 values
      flags: {}, // command flag -> { set, since, overdue, reason }
      lastPoll: null,
      pollMs: null, // duration of the last poll
      pollRate: null, // polls per second over the last few
      warnings: this.warnings,
    };
    this.history = []; // [time, {field: value}] for the plot
    this.pollTimes = [];
  }

  #symbol(symbols, name, size) {
    if (!size) return null;
    const s = symbols.get(name);
    if (!s) {
      this.warnings.push(`the image's ELF has no symbol ${name}`);
      return null;
    }
    if (s.size !== size) this.warnings.push(`${name} is ${s.size} bytes in the ELF, the contract gives ${size}`);
    return { address: s.address, size };
  }

  start() {
    this.#connectLoop();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.pollTimer);
    clearTimeout(this.retryTimer);
    if (this.client) this.client.close();
  }

  #setConnection(status, message) {
    const prev = this.state.connection;
    if (prev.status === status && prev.message === message) return;
    this.state.connection = { status, message, since: Date.now() };
    this.log(`board: ${message}`);
    this.emit('change');
  }

  async #connectLoop() {
    if (this.stopped) return;
    try {
      const client = await GdbClient.connect(this.host, this.port, { timeoutMs: 2000 });
      if (this.stopped) return client.close();
      this.client = client;
      client.on('lost', (reason) => this.#onLost(client, reason));
      client.on('stop', (reply) => {
        if (client !== this.client) return;
        this.state.server = { ...this.state.server, halted: true };
        this.#setConnection('connected', `the target stopped (${reply.slice(0, 3)}): the firmware no longer runs`);
      });
      if (client.nonStop && client.stopped) await client.resume();
      this.state.server = { nonStop: client.nonStop, halted: client.stopped, packetSize: client.maxPacket };
      const mode = client.nonStop ? 'non-stop mode, the firmware runs' : 'all-stop mode, the target is halted';
      this.#setConnection('connected', `connected to ${this.host}:${this.port} (${mode})`);
      this.failures = 0;
      this.pollTimes = [];
      this.#poll();
    } catch (e) {
      if (this.client) this.client.close();
      this.client = null;
      this.#setConnection('lost', `board not reachable at ${this.host}:${this.port}: ${e.message}; trying again`);
      this.#retryLater();
    }
  }

  #onLost(client, reason) {
    if (client !== this.client) return;
    this.client = null;
    clearTimeout(this.pollTimer);
    this.#setConnection('lost', `connection to the board lost: ${reason}; reconnecting`);
    this.#retryLater();
  }

  // One attempt pending at a time: a connection lost while it was being set up is reported both
  // as lost and as failed, and two attempts would leave two connections polling.
  #retryLater() {
    clearTimeout(this.retryTimer);
    if (!this.stopped) this.retryTimer = setTimeout(() => this.#connectLoop(), this.reconnectMs);
  }

  async #poll() {
    const client = this.client;
    if (!client || this.stopped) return;
    const started = Date.now();
    try {
      await this.#readAll(client);
      this.failures = 0;
      if (this.state.connection.status !== 'connected') {
        this.#setConnection('connected', `connected to ${this.host}:${this.port}`);
      }
    } catch (e) {
      if (client !== this.client) return;
      this.failures++;
      this.#setConnection('error', `the board answered with an error: ${e.message}`);
      if (this.failures >= 3) {
        client.close();
        this.#onLost(client, 'repeated errors');
        return;
      }
    }
    const now = Date.now();
    this.state.pollMs = now - started;
    this.pollTimes.push(now);
    while (this.pollTimes.length > 10) this.pollTimes.shift();
    if (this.pollTimes.length > 1) {
      this.state.pollRate = ((this.pollTimes.length - 1) * 1000) / (now - this.pollTimes[0]);
    }
    this.emit('change');
    this.pollTimer = setTimeout(() => this.#poll(), Math.max(0, this.pollMs - (now - started)));
  }

  async #readAll(client) {
    const now = Date.now();
    if (this.object) {
      const buf = await client.readMemory(this.object.address, this.object.size);
      const values = {};
      for (const f of this.contract.fields) values[f.name] = decodeField(buf, f);
      this.state.object = values;
      this.#trackFlags(values, now);
      this.history.push([now, values]);
      while (this.history.length && this.history[0][0] < now - HISTORY_SECONDS * 1000) this.history.shift();
    }
    if (this.mirror) {
      const buf = await client.readMemory(this.mirror.address, this.mirror.size);
      this.state.mirror = Array.from({ length: this.contract.registerCount }, (_, i) => buf.readUInt16LE(2 * i));
    }
    this.state.lastPoll = now;
  }

  // A command flag that stays set beyond the command time-out is shown as not served, with the
  // likely reason.
  #trackFlags(values, now) {
    for (const name of COMMAND_FLAGS) {
      if (!(name in values)) continue;
      const set = values[name] !== 0;
      const prev = this.state.flags[name];
      if (!set) {
        this.state.flags[name] = { set: false };
        continue;
      }
      const since = prev && prev.set ? prev.since : now;
      const overdue = now - since >= this.commandTimeoutMs;
      this.state.flags[name] = { set: true, since, overdue, reason: overdue ? this.#whyNotServed(name, values) : null };
    }
  }

  #whyNotServed(flag, values) {
    const c = this.contract;
    if (c.registerTask === 'none') return 'this image has no register update task: it serves no register command';
    if (flag === 'WriteCmd' && !c.bulkWrite) return 'this image has no bulk write';
    if (values && values.nSleep !== 1) {
      return `nSleep is ${values.nSleep}: the firmware runs register commands only while nSleep is 1`;
    }
    if (this.client && this.client.stopped) return 'the target is halted';
    return 'the firmware did not clear the flag';
  }

  snapshot() {
    return { ...this.state, history: this.history };
  }

  // ---- commands: each runs alone ----

  #exclusive(fn) {
    const run = this.queue.then(fn, fn);
    this.queue = run.catch(() => {});
    return run;
  }

  #connected() {
    if (!this.client) throw new CommandError(`not connected to the board: ${this.state.connection.message}`);
    return this.client;
  }

  #field(name) {
    if (!this.object) {
      // The contract may give the image a device object that its ELF does not have (a warning at start).
      if (this.contract.deviceObjectSize) throw new InputError(`the image's ELF has no ${this.contract.symbols.deviceObject}: its device object cannot be reached`);
      throw new InputError(`image ${this.contract.name} has no device object`);
    }
    const f = this.fieldByName.get(name);
    if (!f) throw new InputError(`image ${this.contract.name} has no field ${shown(name)}`);
    return f;
  }

  async #writeField(client, name, value) {
    const f = this.#field(name);
    await client.writeMemory(this.object.address + f.offset, encodeField(f, value));
  }

  async #readField(client, name) {
    const f = this.#field(name);
    const buf = await client.readMemory(this.object.address + f.offset, f.size);
    return decodeField(buf, { ...f, offset: 0 });
  }

  static integer(value, what, [lo, hi]) {
    const n = typeof value === 'string' && value.trim() !== '' ? Number(value.trim()) : value;
    if (value === undefined) throw new InputError(`${what}: none given`);
    if (typeof n !== 'number' || !Number.isInteger(n)) throw new InputError(`${what}: ${shown(value)} is not a whole number`);
    if (n < lo || n > hi) throw new InputError(`${what}: ${n} is outside ${lo} to ${hi}`);
    return n;
  }

  registerAddress(value) {
    if (!this.mirror && !this.object) throw new InputError(`image ${this.contract.name} has no register access`);
    if (typeof value === 'string') {
      const byName = this.contract.registers.find((r) => r.name === value.trim());
      if (byName) return byName.address;
    }
    return Board.integer(value, 'register address', [0, this.contract.registerCount - 1]);
  }

  // The one-shot handshake: data fields first, then the flag; done when the firmware clears it.
  async #handshake(client, flag, data) {
    this.#field(flag);
    const flagNow = await this.#readField(client, flag);
    if (flagNow !== 0) {
      const reason = this.#whyNotServed(flag, this.state.object);
      throw new CommandError(`a ${COMMAND_TEXT[flag]} is still pending (${flag} is set: ${reason}); clear it first`);
    }
    for (const [name, value] of data) await this.#writeField(client, name, value);
    await this.#writeField(client, flag, 1);
    const deadline = Date.now() + this.commandTimeoutMs;
    for (;;) {
      if ((await this.#readField(client, flag)) === 0) return;
      if (Date.now() >= deadline) break;
      await new Promise((r) => setTimeout(r, 1));
    }
    const values = this.state.object ? { ...this.state.object, nSleep: await this.#readField(client, 'nSleep') } : null;
    const reason = this.#whyNotServed(flag, values);
    throw new CommandError(`the firmware did not serve the ${COMMAND_TEXT[flag]} within ${this.commandTimeoutMs} ms: ${reason}`);
  }

  readRegister(address) {
    const a = this.registerAddress(address);
    return this.#exclusive(async () => {
      const client = this.#connected();
      await this.#handshake(client, 'ManReadCmd', [['ManReadAddr', a]]);
      const value = await this.#readField(client, 'ManReadData');
      return { address: a, value };
    });
  }

  writeRegister(address, value) {
    const a = this.registerAddress(address);
    const v = Board.integer(value, 'register value', [0, 0xffff]);
    return this.#exclusive(async () => {
      const client = this.#connected();
      await this.#handshake(client, 'ManWriteCmd', [['ManWriteAddr', a], ['ManWriteData', v]]);
      return { address: a, value: v };
    });
  }

  // Writes one field of a register by single-register write, the other bits as the mirror holds them.
  writeRegisterField(address, fieldName, value) {
    const a = this.registerAddress(address);
    const reg = this.contract.registers[a];
    const f = reg && reg.fields.find((x) => x.name === fieldName);
    if (!f) throw new InputError(`register ${reg ? reg.name : a} has no field ${shown(fieldName)}`);
    const code = typeof value === 'string' ? f.values.find((c) => c.name === value) : null;
    const v = code ? code.value : Board.integer(value, `${reg.name}.${f.name}`, [0, (1 << f.width) - 1]);
    if (!this.state.mirror) throw new CommandError('the register mirror has not been read yet');
    return this.writeRegister(a, withField(this.state.mirror[a], f, v));
  }

  refresh() {
    if (!this.mirror) return Promise.reject(new InputError(`image ${this.contract.name} has no register mirror`));
    return this.#exclusive(async () => {
      const client = this.#connected();
      await this.#handshake(client, 'ReadCmd', []);
      await this.#readAll(client);
      this.emit('change');
      return { mirror: this.state.mirror };
    });
  }

  writeBack() {
    if (!this.mirror) return Promise.reject(new InputError(`image ${this.contract.name} has no register mirror`));
    return this.#exclusive(async () => {
      const client = this.#connected();
      await this.#handshake(client, 'WriteCmd', []);
      return {};
    });
  }

  // Stores a value into one mirror slot (sent to the IC by the next write-back).
  setMirror(address, value) {
    if (!this.mirror) return Promise.reject(new InputError(`image ${this.contract.name} has no register mirror`));
    const a = this.registerAddress(address);
    const v = Board.integer(value, 'register value', [0, 0xffff]);
    return this.#exclusive(async () => {
      const client = this.#connected();
      const b = Buffer.alloc(2);
      b.writeUInt16LE(v);
      await client.writeMemory(this.mirror.address + 2 * a, b);
      return { address: a, value: v };
    });
  }

  setField(name, value) {
    const f = this.#field(name);
    if (COMMAND_FLAGS.includes(name)) throw new InputError(`${name} is a command flag: use its command`);
    if (f.type === 'f32') throw new InputError(`${name} is not written by the host`);
    const v = Board.integer(value, name, FIELD_LIMITS[name] ?? typeRange(f.type));
    return this.#exclusive(async () => {
      const client = this.#connected();
      await this.#writeField(client, name, v);
      return { name, value: v };
    });
  }

  // Clears a command flag the firmware has not served (the command is dropped).
  cancel(flag) {
    if (!COMMAND_FLAGS.includes(flag)) throw new InputError(`${shown(flag)} is not a command flag`);
    this.#field(flag);
    return this.#exclusive(async () => {
      await this.#writeField(this.#connected(), flag, 0);
      return { flag };
    });
  }
}

export { GdbError };
