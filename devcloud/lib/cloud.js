// The development cloud: one HTTP server on 127.0.0.1 with the user
// directory (/directory), the GraphQL endpoint (/graphql), the push
// WebSocket (/push), the connectivity probe (/probe) and, for tests, the
// control API (/__control).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';
import { readBody } from './body.js';
import { Directory, DirectoryError, TARGET_PREFIX } from './directory.js';
import { FiscalSigner } from './fiscal-sign.js';
import { GraphQLFailure, readRequest, shape } from './graphql.js';
import { loadState, saveState, stateFromSeed } from './state.js';
import { TokenSigner } from './tokens.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const OPS_DIR = path.join(HERE, '..', 'ops');
const MAX_BODY = 16 * 1024 * 1024;
// Keys whose values never enter the request record.
const SECRET_KEYS = /^(.*password|pin|.*token|.*secret|securityCode)$/i;

function redact(value) {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, SECRET_KEYS.test(k) ? '[redacted]' : redact(v)]));
  return value;
}

// Every ops file exports `operations` (GraphQL root field -> handler) and
// may export `fiscalOperations` (op name of fiscalQuery/fiscalMutation -> handler).
export async function loadOps(dir = OPS_DIR) {
  const operations = {};
  const fiscalOperations = {};
  const files = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
  for (const file of files) {
    const mod = await import(pathToFileURL(path.join(dir, file)).href);
    for (const [table, target] of [
      [mod.operations, operations],
      [mod.fiscalOperations, fiscalOperations],
    ]) {
      for (const [name, fn] of Object.entries(table ?? {})) {
        if (target[name]) throw new Error(`operation ${name} is defined twice (ops/${file})`);
        target[name] = fn;
      }
    }
  }
  return { operations, fiscalOperations };
}

function cors(req, res) {
  res.setHeader('Access-Control-Allow-Origin', '*');
  res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, DELETE, OPTIONS');
  res.setHeader(
    'Access-Control-Allow-Headers',
    req.headers['access-control-request-headers'] ?? 'authorization, content-type, x-amz-target, x-amz-user-agent, cache-control',
  );
  res.setHeader('Access-Control-Expose-Headers', 'x-amzn-errortype, x-amzn-requestid');
  res.setHeader('Access-Control-Max-Age', '600');
}

// The business a directory user works for.
const adminIdOf = (user) => String(user.attributes['custom:adminID'] ?? user.username).trim();

function send(res, status, value, headers = {}) {
  const text = value === undefined ? '' : JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(text);
}

export class Cloud {
  // options: { seed, stateFile, ops, control (default true), log (function or null) }
  constructor({ seed, stateFile = null, ops, control = true, log = null }) {
    this.seed = seed;
    this.stateFile = stateFile;
    this.ops = ops;
    this.control = control;
    this.log = log ?? (() => {});
    this.state = loadState(seed, stateFile);
    this.tokens = new TokenSigner(this.state.keys?.tokens);
    this.fiscal = new FiscalSigner(this.state.keys?.fiscal);
    this.state.keys = { tokens: this.tokens.exportKeys(), fiscal: this.fiscal.exportKeys() };
    this.directory = new Directory(this);
    this.records = [];
    this.seq = 0;
    this.switches = [];
    this.hanging = new Set();
    this.dirty = false;
    this.server = http.createServer((req, res) => this.route(req, res));
    // Idle connections are closed by their clients, never by a timer here: a
    // client whose thread was held (a synchronous child, a key made) reuses a
    // connection it still counts as open, and one closed under it at that
    // moment failed the request ("other side closed").
    this.server.keepAliveTimeout = 0;
    this.wss = new WebSocketServer({ noServer: true });
    this.server.on('upgrade', (req, socket, head) => this.upgrade(req, socket, head));
    this.save();
  }

  listen(port, host = '127.0.0.1') {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, host, () => {
        this.port = this.server.address().port;
        resolve(this.port);
      });
    });
  }

  publicBase() {
    return `http://127.0.0.1:${this.port}`;
  }

  async close() {
    this.dropHanging();
    for (const ws of this.wss.clients) ws.terminate();
    this.save();
    await new Promise((resolve) => {
      this.server.close(() => resolve());
      this.server.closeAllConnections?.();
    });
  }

  // Handlers call this after changing the state; it is written after the request.
  changed() {
    this.dirty = true;
  }

  save() {
    this.dirty = false;
    saveState(this.state, this.stateFile);
  }

  record(entry) {
    const r = { seq: ++this.seq, at: new Date().toISOString(), ...entry };
    this.records.push(r);
    return r;
  }

  // The switch that applies to a target ("graphql:getBranches",
  // "fiscal:journal.upload", "directory:InitiateAuth", "probe", "push"),
  // consumed once when it was set for a number of times.
  switchFor(...targets) {
    for (const t of targets) {
      const i = this.switches.findIndex((s) => s.target === t);
      if (i < 0) continue;
      const s = this.switches[i];
      if (typeof s.times === 'number' && --s.times <= 0) this.switches.splice(i, 1);
      return s.mode;
    }
    return null;
  }

  dropHanging() {
    for (const res of this.hanging) res.socket?.destroy();
    this.hanging.clear();
  }

  hang(res) {
    this.hanging.add(res);
    res.on('close', () => this.hanging.delete(res));
  }

  // Plays a peer that drops the connection or never answers; true when the
  // request was taken care of so.
  interrupted(mode, req, res, rec = null) {
    if (mode !== 'drop' && mode !== 'hang') return false;
    if (rec) rec.status = mode === 'drop' ? 'dropped' : 'hang';
    if (mode === 'drop') req.socket.destroy();
    else this.hang(res);
    return true;
  }

  async route(req, res) {
    cors(req, res);
    if (req.method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return;
    }
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      if (url.pathname === '/probe' || url.pathname === '/probe/') return this.probe(req, res);
      if (url.pathname === '/directory' || url.pathname === '/directory/') return await this.directoryRequest(req, res);
      if (url.pathname === '/graphql' || url.pathname === '/graphql/') return await this.graphqlRequest(req, res);
      if (/^\/[^/]+\/\.well-known\/jwks\.json$/.test(url.pathname) && req.method === 'GET')
        return send(res, 200, this.tokens.jwks());
      if (url.pathname.startsWith('/__control/') && this.control) return await this.controlRequest(req, res, url);
      send(res, 404, { message: 'Not found' });
    } catch (e) {
      this.log(`internal error: ${e.stack ?? e}`);
      if (!res.headersSent) send(res, 500, { message: 'Internal error' });
    } finally {
      if (this.dirty) this.save();
    }
  }

  probe(req, res) {
    const mode = this.switchFor('probe');
    this.record({ kind: 'probe', status: mode ?? 'ok' });
    if (this.interrupted(mode, req, res)) return;
    if (mode === 'error') return send(res, 503, { message: 'Service Unavailable' });
    res.writeHead(204, { 'cache-control': 'no-store' });
    res.end();
  }

  async directoryRequest(req, res) {
    if (req.method !== 'POST') return send(res, 405, { message: 'Method not allowed' });
    const header = String(req.headers['x-amz-target'] ?? '');
    const target = header.startsWith(TARGET_PREFIX) ? header.slice(TARGET_PREFIX.length) : header;
    const text = await readBody(req, MAX_BODY);
    const rec = this.record({ kind: 'directory', target });
    const mode = this.switchFor(`directory:${target}`, 'directory');
    if (this.interrupted(mode, req, res, rec)) return;
    const fault = (name, message, status = 400) => {
      rec.status = name;
      this.log(`directory ${target} ${name}`);
      send(res, status, { __type: name, message }, { 'x-amzn-errortype': `${name}:` });
    };
    if (mode === 'error') return fault('InternalErrorException', 'Internal error', 500);
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      return fault('SerializationException', 'The request body is not valid JSON.');
    }
    const who = body?.AuthParameters?.USERNAME ?? body?.ChallengeResponses?.USERNAME;
    if (typeof who === 'string') rec.username = who;
    try {
      const answer = await this.directory.handle(target, body);
      rec.status = 'ok';
      if (answer?.ChallengeName) rec.challenge = answer.ChallengeName;
      this.log(`directory ${target} ok${answer?.ChallengeName ? ` ${answer.ChallengeName}` : ''}`);
      send(res, 200, answer, { 'content-type': 'application/x-amz-json-1.1' });
    } catch (e) {
      if (e instanceof DirectoryError) return fault(e.name, e.message);
      throw e;
    }
  }

  // The bearer token of a GraphQL request: the directory's access or id token.
  authorize(req) {
    let token = String(req.headers.authorization ?? '').trim();
    if (/^bearer\s+/i.test(token)) token = token.replace(/^bearer\s+/i, '');
    if (!token) return { error: 'Valid authorization header not provided.' };
    const { claims, user, error } = this.directory.checkToken(token);
    if (error) return { error: /expired/.test(error) ? 'Token has expired.' : /revoked/.test(error) ? 'Token has been revoked.' : 'Valid authorization header not provided.' };
    if (claims.token_use !== 'access' && claims.token_use !== 'id') return { error: 'Valid authorization header not provided.' };
    return {
      user: {
        sub: user.username,
        username: user.username,
        email: user.attributes.email,
        groups: [...(user.groups ?? [])],
        adminID: adminIdOf(user),
        attributes: { ...user.attributes },
        claims,
        record: user,
      },
    };
  }

  async graphqlRequest(req, res) {
    if (req.method !== 'POST') return send(res, 405, { errors: [{ message: 'Method not allowed' }] });
    const text = await readBody(req, MAX_BODY);
    const rec = this.record({ kind: 'graphql' });
    const auth = this.authorize(req);
    if (auth.error) {
      rec.status = 'unauthorized';
      this.log('graphql 401');
      return send(res, 401, { errors: [{ errorType: 'UnauthorizedException', message: auth.error }] });
    }
    rec.sub = auth.user.sub;
    let request;
    try {
      request = readRequest(JSON.parse(text));
    } catch (e) {
      rec.status = 'bad-request';
      const message = e instanceof GraphQLFailure ? e.message : 'The request body is not valid JSON.';
      return send(res, 400, { errors: [{ errorType: e.errorType ?? 'MalformedHttpRequestException', message }] });
    }
    rec.operationName = request.name;
    rec.fields = request.fields.map((f) => f.name);
    rec.variables = redact(request.variables);
    const data = {};
    const errors = [];
    for (const field of request.fields) {
      const fiscalOp = field.name === 'fiscalQuery' || field.name === 'fiscalMutation' ? String(field.args.op ?? '') : null;
      if (fiscalOp !== null) rec.fiscalOp = fiscalOp;
      const mode = this.switchFor(
        ...(fiscalOp !== null ? [`fiscal:${fiscalOp}`] : []),
        `graphql:${field.name}`,
        ...(request.name ? [`graphql:${request.name}`] : []),
        'graphql',
      );
      if (this.interrupted(mode, req, res, rec)) return;
      const handler = this.ops.operations[field.name];
      if (!handler) {
        data[field.key] = null;
        errors.push({
          path: [field.key],
          errorType: 'FieldUndefined',
          message: `Validation error of type FieldUndefined: Field '${field.name}' in type '${request.kind === 'mutation' ? 'Mutation' : 'Query'}' is undefined`,
        });
        continue;
      }
      if (mode === 'error') {
        data[field.key] = null;
        errors.push({ path: [field.key], errorType: 'Lambda:Unhandled', message: 'Injected failure' });
        continue;
      }
      try {
        const value = await handler({
          args: field.args,
          variables: request.variables,
          user: auth.user,
          state: this.state,
          cloud: this,
          mode,
          fiscalOp,
        });
        data[field.key] = shape(value, field, request.fragments);
      } catch (e) {
        if (!(e instanceof GraphQLFailure)) this.log(`graphql ${field.name} handler failed: ${e.stack ?? e}`);
        data[field.key] = null;
        errors.push({
          path: [field.key],
          errorType: e instanceof GraphQLFailure ? e.errorType : 'Lambda:Unhandled',
          message: e instanceof GraphQLFailure ? e.message : 'Internal failure',
        });
      }
    }
    rec.status = errors.length ? 'errors' : 'ok';
    this.log(`graphql ${rec.fields.join(',')}${rec.fiscalOp ? ` ${rec.fiscalOp}` : ''} ${rec.status}`);
    send(res, 200, errors.length ? { data, errors } : { data });
  }

  // Messages to the tills' push sockets: all of them, or those of one account or business.
  pushMessage(message, { sub, adminID } = {}) {
    const text = typeof message === 'string' ? message : JSON.stringify(message);
    let sent = 0;
    for (const ws of this.wss.clients) {
      if (ws.readyState !== ws.OPEN || (sub && ws.sub !== sub) || (adminID && ws.adminID !== adminID)) continue;
      ws.send(text);
      sent += 1;
    }
    this.record({ kind: 'push', event: 'message', sent });
    return sent;
  }

  closeSockets({ terminate = false, code = 1001, reason = 'going away' } = {}) {
    let closed = 0;
    for (const ws of this.wss.clients) {
      if (terminate) ws.terminate();
      else ws.close(code, reason);
      closed += 1;
    }
    return closed;
  }

  upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const refuse = (status, text) => {
      socket.write(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      socket.destroy();
    };
    if (!(url.pathname === '/push' || url.pathname.startsWith('/push/'))) return refuse(404, 'Not Found');
    const mode = this.switchFor('push');
    if (mode === 'drop' || mode === 'error') {
      this.record({ kind: 'push', event: 'refused', status: mode });
      return refuse(503, 'Service Unavailable');
    }
    // The token rides in the query; it is checked and never written anywhere.
    const { claims, user, error } = this.directory.checkToken(url.searchParams.get('token') ?? '', null);
    if (error) {
      this.record({ kind: 'push', event: 'refused', status: 'unauthorized' });
      this.log('push refused');
      return refuse(401, 'Unauthorized');
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      ws.sub = claims.sub;
      ws.adminID = adminIdOf(user);
      this.record({ kind: 'push', event: 'connect', sub: claims.sub });
      this.log('push connected');
      ws.on('close', () => this.record({ kind: 'push', event: 'close', sub: claims.sub }));
      ws.on('error', () => {});
    });
  }

  resetToSeed() {
    this.dropHanging();
    this.closeSockets({ terminate: true });
    const keys = this.state.keys;
    this.state = stateFromSeed(this.seed);
    this.state.keys = keys;
    this.directory.pending.clear();
    this.records = [];
    this.switches = [];
    this.save();
  }

  async controlRequest(req, res, url) {
    const route = url.pathname.slice('/__control/'.length).replace(/\/$/, '');
    const text = req.method === 'POST' ? await readBody(req, MAX_BODY) : '';
    let body = {};
    if (text) {
      try {
        body = JSON.parse(text);
      } catch {
        return send(res, 400, { error: 'body is not JSON' });
      }
    }
    switch (`${req.method} ${route}`) {
      case 'GET health':
        return send(res, 200, { ok: true, port: this.port });
      case 'POST reset':
        this.resetToSeed();
        return send(res, 200, { ok: true });
      case 'GET records': {
        const kind = url.searchParams.get('kind');
        const since = Number(url.searchParams.get('since') ?? 0);
        return send(res, 200, this.records.filter((r) => (!kind || r.kind === kind) && r.seq > since));
      }
      case 'GET switches':
        return send(res, 200, this.switches);
      case 'POST switch': {
        if (typeof body.target !== 'string' || !body.target) return send(res, 400, { error: 'target missing' });
        this.switches = this.switches.filter((s) => s.target !== body.target);
        if (body.mode) {
          if (!['error', 'hang', 'drop', 'no-checkpoint', 'no-signature', 'bad-signature', 'gap'].includes(body.mode))
            return send(res, 400, { error: `unknown mode ${body.mode}` });
          this.switches.push({ target: body.target, mode: body.mode, times: body.times });
        }
        if (!this.switches.some((s) => s.mode === 'hang')) this.dropHanging();
        return send(res, 200, this.switches);
      }
      case 'POST push':
        return send(res, 200, { sent: this.pushMessage(body.message, { sub: body.sub }) });
      case 'POST push/close':
        return send(res, 200, { closed: this.closeSockets(body) });
      case 'GET push/clients':
        return send(res, 200, [...this.wss.clients].map((ws) => ({ sub: ws.sub, open: ws.readyState === ws.OPEN })));
      case 'GET state': {
        const { keys: _k, refreshTokens: _r, users, ...rest } = this.state;
        const shown = users.map(({ salt: _s, verifier: _v, ...u }) => u);
        return send(res, 200, { ...rest, users: shown });
      }
      case 'POST user': {
        const user = this.directory.findUser(body.username);
        if (!user) return send(res, 404, { error: 'no such user' });
        for (const key of ['status', 'enabled', 'locked', 'temporaryPasswordExpired', 'groups'])
          if (key in body) user[key] = body[key];
        if (body.attributes) Object.assign(user.attributes, body.attributes);
        if (body.unlock) {
          user.lockedUntil = 0;
          user.failedAttempts = 0;
        }
        this.changed();
        return send(res, 200, { ok: true });
      }
      case 'POST directory': {
        for (const key of ['tokenLifetimeSeconds', 'refreshLifetimeSeconds'])
          if (Number.isInteger(body[key]) && body[key] > 0) this.state.directory[key] = body[key];
        this.changed();
        return send(res, 200, this.state.directory);
      }
      case 'GET server-key':
        return send(res, 200, this.fiscal.serverKey());
      default:
        return send(res, 404, { error: `no control route ${req.method} ${route}` });
    }
  }
}

export async function startCloud({ port = 0, seed, seedFile, stateFile = null, control = true, log = null } = {}) {
  const seedData = seed ?? JSON.parse(fs.readFileSync(seedFile, 'utf8'));
  const ops = await loadOps();
  const cloud = new Cloud({ seed: seedData, stateFile, ops, control, log });
  await cloud.listen(port);
  return cloud;
}
