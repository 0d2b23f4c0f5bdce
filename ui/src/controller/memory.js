// The controller's memory kept outside the dictation state: held messages and pending unlearns.

// Relay messages that wait for the relay link.
export class HeldMessages {
  #queue = [];
  #sendNow;

  constructor(sendNow) {
    this.#sendNow = sendNow;
  }

  // Sends at once when online, else keeps the message for `flush`.
  send(message, online) {
    if (online) this.#sendNow(message);
    else this.#queue.push(message);
  }

  flush() {
    const queue = this.#queue;
    this.#queue = [];
    for (const message of queue) this.#sendNow(message);
  }

  clear() {
    this.#queue = [];
  }

  get size() {
    return this.#queue.length;
  }
}

export const MAX_PENDING_UNLEARNS = 64;

// Full learn request ids whose words are to be withdrawn once their reply
// says they were learned; the oldest go first when more than the capacity wait.
export class PendingUnlearns {
  #ids = new Set();

  add(ids) {
    for (const id of ids) this.#ids.add(id);
    for (const id of this.#ids) {
      if (this.#ids.size <= MAX_PENDING_UNLEARNS) break;
      this.#ids.delete(id);
    }
  }

  // Removes the id; true when it was there.
  take(id) {
    return this.#ids.delete(id);
  }

  clear() {
    this.#ids.clear();
  }

  get size() {
    return this.#ids.size;
  }
}
