// The GDB remote serial protocol's framing: packets `$data#cs`, notifications `%data#cs`,
// acknowledgements `+` / `-`, escapes (`}` then the byte XOR 0x20) and run-length encoding
// (`*` then the repeat count + 29).

const ESCAPED = new Set([0x23, 0x24, 0x7d, 0x2a]); // # $ } *

export function checksum(bytes) {
  let sum = 0;
  for (const b of bytes) sum = (sum + b) & 0xff;
  return sum;
}

// Escapes the bytes that may not appear in a packet's data.
export function escape(bytes) {
  const out = [];
  for (const b of bytes) {
    if (ESCAPED.has(b)) out.push(0x7d, b ^ 0x20);
    else out.push(b);
  }
  return Buffer.from(out);
}

// A packet ready to send; `data` is a string (ASCII) or a Buffer of raw bytes.
export function frame(data, marker = '$') {
  const body = escape(typeof data === 'string' ? Buffer.from(data, 'latin1') : data);
  const cs = checksum(body).toString(16).padStart(2, '0');
  return Buffer.concat([Buffer.from(marker, 'latin1'), body, Buffer.from('#' + cs, 'latin1')]);
}

export class ProtocolError extends Error {}

// Undoes escapes and run-length encoding of a packet's data as received (checksum already
// checked over the raw bytes). A few bytes of run-length encoding stand for hundreds, so the
// expanded data has its own limit.
export function decodeBody(raw, limit = Infinity) {
  const out = [];
  for (let i = 0; i < raw.length; i++) {
    const b = raw[i];
    if (b === 0x7d) {
      if (i + 1 >= raw.length) throw new ProtocolError('escape character at the end of a packet');
      out.push(raw[++i] ^ 0x20);
    } else if (b === 0x2a) {
      if (out.length === 0 || i + 1 >= raw.length) throw new ProtocolError('run-length marker without a character to repeat');
      const n = raw[++i] - 29;
      if (n < 0) throw new ProtocolError('run-length count below zero');
      if (out.length + n > limit) throw new ProtocolError(`packet longer than ${limit} bytes once expanded`);
      const c = out[out.length - 1];
      for (let k = 0; k < n; k++) out.push(c);
    } else {
      out.push(b);
    }
  }
  return Buffer.from(out);
}

// Splits a byte stream into acknowledgements, packets and notifications. Bytes outside any
// packet other than + and - are skipped (a server may print noise before its first packet).
export class Parser {
  constructor(onEvent, { maxPacket = 1 << 20 } = {}) {
    this.onEvent = onEvent;
    this.maxPacket = maxPacket;
    this.state = 'idle';
    this.body = [];
    this.marker = '';
    this.cs = '';
    // The last byte of the data was an escape character (not the escaped byte of a pair): a '$'
    // after it is data, not the start of a packet.
    this.escaping = false;
  }

  push(chunk) {
    for (const b of chunk) this.#byte(b);
  }

  #byte(b) {
    switch (this.state) {
      case 'idle':
        if (b === 0x2b) this.onEvent({ type: 'ack' });
        else if (b === 0x2d) this.onEvent({ type: 'nak' });
        else if (b === 0x24 || b === 0x25) {
          this.state = 'body';
          this.marker = b === 0x24 ? '$' : '%';
          this.body = [];
          this.escaping = false;
        }
        return;
      case 'body':
        if (b === 0x23) {
          this.state = 'cs1';
          this.cs = '';
        } else if (b === 0x24 && !this.escaping) {
          // A new packet starts inside an unfinished one: the first was cut short.
          this.onEvent({ type: 'bad', reason: 'packet cut short' });
          this.body = [];
          this.marker = '$';
        } else {
          if (this.body.length >= this.maxPacket) {
            // The rest of it up to its checksum is dropped: read as bytes between packets, its
            // data could pass for acknowledgements.
            this.onEvent({ type: 'bad', reason: `packet longer than ${this.maxPacket} bytes`, marker: this.marker, tooLong: true });
            this.body = [];
            this.state = 'skip';
          } else {
            this.body.push(b);
          }
          this.escaping = !this.escaping && b === 0x7d;
        }
        return;
      case 'skip':
        if (b === 0x23) this.state = 'skip-cs1';
        else if (b === 0x24 && !this.escaping) {
          // As in a packet's data: a packet that starts here cut the long one short.
          this.state = 'body';
          this.marker = '$';
        } else this.escaping = !this.escaping && b === 0x7d;
        return;
      case 'skip-cs1':
        this.state = 'skip-cs2';
        return;
      case 'skip-cs2':
        this.state = 'idle';
        return;
      case 'cs1':
      case 'cs2': {
        this.cs += String.fromCharCode(b);
        if (this.state === 'cs1') {
          this.state = 'cs2';
          return;
        }
        this.state = 'idle';
        const raw = Buffer.from(this.body);
        const expected = /^[0-9a-fA-F]{2}$/.test(this.cs) ? parseInt(this.cs, 16) : -1;
        if (expected !== checksum(raw)) {
          this.onEvent({ type: 'bad', reason: `checksum ${this.cs} does not match`, marker: this.marker });
          return;
        }
        let data;
        try {
          data = decodeBody(raw, this.maxPacket);
        } catch (e) {
          this.onEvent({ type: 'bad', reason: e.message, marker: this.marker });
          return;
        }
        this.onEvent({ type: this.marker === '$' ? 'packet' : 'notification', data });
      }
    }
  }
}

export function toHex(bytes) {
  return Buffer.from(bytes).toString('hex');
}

export function fromHex(text) {
  if (text.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(text)) throw new ProtocolError(`not hexadecimal data: "${text.slice(0, 40)}"`);
  return Buffer.from(text, 'hex');
}
