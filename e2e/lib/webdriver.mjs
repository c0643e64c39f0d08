// A small W3C WebDriver client for WebKitWebDriver.
//
// Every request carries a client-side timeout: a driver that never answers
// (for example when the browser refuses automation) must fail the test, not
// hang the suite.

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(message, { status, error, data } = {}) {
    super(message);
    this.name = 'WebDriverError';
    this.status = status;
    this.error = error;
    this.data = data;
  }
}

export async function request(base, method, path, body, timeoutMs = 30000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let response;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: controller.signal,
    });
    const text = await response.text();
    let json;
    try {
      json = text ? JSON.parse(text) : {};
    } catch {
      throw new WebDriverError(`${method} ${path}: answer is not JSON: ${text.slice(0, 200)}`, {
        status: response.status,
      });
    }
    const value = json.value;
    if (!response.ok) {
      throw new WebDriverError(`${method} ${path}: ${value?.error ?? response.status}: ${value?.message ?? text}`, {
        status: response.status,
        error: value?.error,
        data: value?.data,
      });
    }
    return value;
  } catch (e) {
    if (e.name === 'AbortError') {
      throw new WebDriverError(`${method} ${path}: no answer within ${timeoutMs} ms`);
    }
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }

  toJSON() {
    return { [ELEMENT_KEY]: this.id };
  }

  #path(suffix) {
    return `/element/${encodeURIComponent(this.id)}${suffix}`;
  }

  click() {
    return this.session.cmd('POST', this.#path('/click'), {});
  }

  text() {
    return this.session.cmd('GET', this.#path('/text'));
  }

  attribute(name) {
    return this.session.cmd('GET', this.#path(`/attribute/${encodeURIComponent(name)}`));
  }

  property(name) {
    return this.session.cmd('GET', this.#path(`/property/${encodeURIComponent(name)}`));
  }

  enabled() {
    return this.session.cmd('GET', this.#path('/enabled'));
  }

  displayed() {
    return this.session.cmd('GET', this.#path('/displayed'));
  }

  rect() {
    return this.session.cmd('GET', this.#path('/rect'));
  }

  clear() {
    return this.session.cmd('POST', this.#path('/clear'), {});
  }

  sendKeys(text) {
    return this.session.cmd('POST', this.#path('/value'), { text: String(text) });
  }

  screenshot() {
    return this.session.cmd('GET', this.#path('/screenshot'), undefined, 60000);
  }
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  static async create(base, capabilities, timeoutMs = 60000) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, timeoutMs);
    return new Session(base, value.sessionId, value.capabilities);
  }

  cmd(method, path, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  delete(timeoutMs = 20000) {
    return request(this.base, 'DELETE', `/session/${this.id}`, undefined, timeoutMs);
  }

  title() {
    return this.cmd('GET', '/title');
  }

  url() {
    return this.cmd('GET', '/url');
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  screenshot() {
    return this.cmd('GET', '/screenshot', undefined, 60000);
  }

  #wrap(value) {
    if (Array.isArray(value)) return value.map((v) => this.#wrap(v));
    if (value && typeof value === 'object') {
      if (typeof value[ELEMENT_KEY] === 'string') return new Element(this, value[ELEMENT_KEY]);
      const out = {};
      for (const [k, v] of Object.entries(value)) out[k] = this.#wrap(v);
      return out;
    }
    return value;
  }

  /** Runs a function body in the page; `arguments` holds args. */
  async execute(script, args = [], timeoutMs = 30000) {
    return this.#wrap(await this.cmd('POST', '/execute/sync', { script, args }, timeoutMs));
  }

  /** Runs an asynchronous function body; it ends by calling arguments[arguments.length - 1]. */
  async executeAsync(script, args = [], timeoutMs = 30000) {
    return this.#wrap(await this.cmd('POST', '/execute/async', { script, args }, timeoutMs));
  }

  setTimeouts(t) {
    return this.cmd('POST', '/timeouts', t);
  }

  async find(using, value) {
    return this.#wrap(await this.cmd('POST', '/element', { using, value }));
  }

  async findAll(using, value) {
    return this.#wrap(await this.cmd('POST', '/elements', { using, value }));
  }
}
