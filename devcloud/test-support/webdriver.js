// A small W3C WebDriver client over fetch, enough to drive the till's
// window through WebKitWebDriver: sessions, elements, keys, scripts,
// screenshots. Every call has its own time-out: a program that does not
// accept automation makes the driver hang.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

// What a time-out message adds about the programs under test (their logs).
const reporters = new Set();
export function reportOnTimeout(report) {
  reporters.add(report);
  return () => reporters.delete(report);
}
const reports = () => [...reporters].map((report) => report()).filter(Boolean);

// The polls of one wait, as runs of equal sightings: what the first and the
// last polls saw, so a time-out names what was in the way.
export function sightings() {
  const runs = [];
  let polls = 0;
  return {
    add(seen) {
      polls += 1;
      const text = (typeof seen === 'string' ? seen : JSON.stringify(seen) ?? String(seen)).slice(0, 300);
      const last = runs.at(-1);
      if (last && last.text === text) last.count += 1;
      else runs.push({ text, count: 1 });
    },
    toString() {
      const show = (r) => (r.count > 1 ? `${r.text} (x${r.count})` : r.text);
      const shown = runs.length > 9 ? [...runs.slice(0, 3).map(show), `... ${runs.length - 9} more ...`, ...runs.slice(-6).map(show)] : runs.map(show);
      return `${polls} polls saw: ${shown.join(', then ')}`;
    },
  };
}

// Polls `check` until it answers something true and answers that. `check`
// may call the `see` it is given with what it found when it answers false:
// the time-out message shows that instead of the false answer.
export async function waitFor(check, { timeoutMs = 30000, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  const seen = sightings();
  for (;;) {
    let noted;
    const see = (found) => {
      noted = found;
    };
    try {
      const value = await check(see);
      if (value) return value;
      seen.add(noted ?? value);
    } catch (e) {
      seen.add(noted ?? `error: ${e.message}`);
    }
    if (Date.now() > end) {
      throw new Error([`timed out waiting for ${what}; ${seen}`, ...reports()].join('\n'));
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.sessionId = null;
  }

  async call(method, path, body, timeoutMs = 30000) {
    let json;
    try {
      const res = await fetch(`${this.base}${path}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeoutMs),
      });
      json = await res.json();
      if (!res.ok || (json.value && json.value.error)) {
        const error = json.value?.error ?? String(res.status);
        // A session the driver dropped: what the till logged, and whether its program lives.
        const more = error === 'invalid session id' ? reports() : [];
        throw new WebDriverError(error, [json.value?.message ?? '', ...more].join('\n'));
      }
    } catch (e) {
      if (e.name !== 'TimeoutError') throw e;
      // Which request hung (a script's text, not typed text or arguments)
      // and what the till had logged by then.
      const sent = body?.script ? ` running ${JSON.stringify(body.script.slice(0, 300))}` : '';
      throw new Error([`the driver did not answer ${method} ${path}${sent} within ${timeoutMs} ms`, ...reports()].join('\n'), { cause: e });
    }
    return json.value;
  }

  s(path) {
    return `/session/${this.sessionId}${path}`;
  }

  async ready() {
    const status = await this.call('GET', '/status', undefined, 2000);
    return status?.ready !== false;
  }

  async newSession(binary, args, timeoutMs = 60000) {
    const value = await this.call(
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      timeoutMs,
    );
    this.sessionId = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.sessionId) return;
    const id = this.sessionId;
    this.sessionId = null;
    await this.call('DELETE', `/session/${id}`, undefined, 30000).catch(() => {});
  }

  async find(css) {
    const v = await this.call('POST', this.s('/element'), { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  async findAll(css) {
    const v = await this.call('POST', this.s('/elements'), { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT]);
  }

  // The element once it exists.
  waitFind(css, timeoutMs = 30000) {
    return waitFor(async () => (await this.findAll(css))[0], { timeoutMs, what: css });
  }

  click(el) {
    return this.call('POST', this.s(`/element/${el}/click`), {});
  }

  clear(el) {
    return this.call('POST', this.s(`/element/${el}/clear`), {});
  }

  type(el, text) {
    return this.call('POST', this.s(`/element/${el}/value`), { text });
  }

  text(el) {
    return this.call('GET', this.s(`/element/${el}/text`));
  }

  execute(script, args = []) {
    return this.call('POST', this.s('/execute/sync'), { script, args });
  }

  executeAsync(script, args = []) {
    return this.call('POST', this.s('/execute/async'), { script, args });
  }

  url() {
    return this.call('GET', this.s('/url'));
  }

  // A PNG of the window after two frames, so the picture shows the last change.
  async screenshot() {
    await this.executeAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    return Buffer.from(await this.call('GET', this.s('/screenshot')), 'base64');
  }
}
