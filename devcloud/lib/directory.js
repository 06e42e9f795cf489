// The hosted user directory's JSON API, as the directory client calls it:
// POST with "X-Amz-Target: AWSCognitoIdentityProviderService.<Action>" and a
// JSON body; failures answer 400 with the error's name in "__type" and the
// x-amzn-errortype header.
import crypto from 'node:crypto';
import {
  claimSignature,
  parseClientA,
  parseTimestamp,
  poolNameOf,
  serverChallenge,
  sessionKey,
  timingSafeEqualText,
  verifierMatches,
} from './srp.js';
import { setUserPassword } from './state.js';

export const TARGET_PREFIX = 'AWSCognitoIdentityProviderService.';
const CHALLENGE_TTL_MS = 3 * 60 * 1000;
const TIMESTAMP_SKEW_MS = 5 * 60 * 1000;
const MAX_FAILED_ATTEMPTS = 5;
const LOCKOUT_MS = 15 * 60 * 1000;
const MIN_PASSWORD_LENGTH = 8;

export class DirectoryError extends Error {
  constructor(name, message) {
    super(message);
    this.name = name;
  }
}

const fail = (name, message) => {
  throw new DirectoryError(name, message);
};

const hashToken = (token) => crypto.createHash('sha256').update(String(token)).digest('hex');

export class Directory {
  constructor(cloud) {
    this.cloud = cloud;
    // Open sign-ins between the two rounds, by secret block or session text.
    this.pending = new Map();
  }

  get state() {
    return this.cloud.state;
  }

  get settings() {
    return this.state.directory;
  }

  issuer() {
    return `${this.cloud.publicBase()}/${this.settings.userPoolId}`;
  }

  findUser(name) {
    if (typeof name !== 'string' || !name) return null;
    const lower = name.toLowerCase();
    return (
      this.state.users.find(
        (u) => u.username === name || (u.attributes.email ?? '').toLowerCase() === lower || u.attributes.phone_number === name,
      ) ?? null
    );
  }

  userBySub(sub) {
    return this.state.users.find((u) => u.username === sub) ?? null;
  }

  async handle(target, body) {
    if (!body || typeof body !== 'object') fail('SerializationException', 'The request body is not a JSON object.');
    switch (target) {
      case 'InitiateAuth':
        return this.initiateAuth(body);
      case 'RespondToAuthChallenge':
        return this.respondToAuthChallenge(body);
      case 'GetTokensFromRefreshToken':
        this.checkClient(body.ClientId);
        return { AuthenticationResult: this.refresh(body.RefreshToken) };
      case 'GetUser':
        return this.getUser(body);
      case 'GlobalSignOut':
        return this.globalSignOut(body);
      case 'RevokeToken':
        return this.revokeToken(body);
      default:
        fail('UnknownOperationException', `Unknown operation ${target}`);
    }
  }

  checkClient(clientId) {
    if (typeof clientId !== 'string' || !clientId) fail('InvalidParameterException', 'Missing required parameter ClientId');
    if (clientId !== this.settings.clientId) fail('ResourceNotFoundException', `User pool client ${clientId} does not exist.`);
  }

  dropExpiredChallenges() {
    const now = Date.now();
    for (const [key, p] of this.pending) if (p.expiresAt <= now) this.pending.delete(key);
  }

  // A user who may try a password now, or the named refusal.
  usableUser(name) {
    const user = this.findUser(name);
    if (!user) fail('UserNotFoundException', 'User does not exist.');
    if (user.enabled === false) fail('NotAuthorizedException', 'User is disabled.');
    if (user.locked || user.lockedUntil > Date.now()) fail('TooManyFailedAttemptsException', 'Password attempts exceeded');
    return user;
  }

  initiateAuth(body) {
    this.checkClient(body.ClientId);
    const params = body.AuthParameters ?? {};
    switch (body.AuthFlow) {
      case 'USER_SRP_AUTH': {
        if (!params.USERNAME) fail('InvalidParameterException', 'Missing required parameter USERNAME');
        const A = parseClientA(params.SRP_A);
        if (A === null) fail('InvalidParameterException', 'Invalid SRP_A value.');
        const user = this.usableUser(params.USERNAME);
        this.dropExpiredChallenges();
        const { b, B } = serverChallenge(user.verifier);
        const secretBlock = crypto.randomBytes(64).toString('base64');
        this.pending.set(secretBlock, {
          kind: 'srp',
          username: user.username,
          A,
          B,
          b,
          verifier: user.verifier,
          expiresAt: Date.now() + CHALLENGE_TTL_MS,
        });
        return {
          ChallengeName: 'PASSWORD_VERIFIER',
          ChallengeParameters: {
            SALT: user.salt,
            SECRET_BLOCK: secretBlock,
            SRP_B: B.toString(16),
            USERNAME: user.username,
            USER_ID_FOR_SRP: user.username,
          },
        };
      }
      case 'REFRESH_TOKEN_AUTH':
      case 'REFRESH_TOKEN':
        return { AuthenticationResult: this.refresh(params.REFRESH_TOKEN) };
      case 'USER_PASSWORD_AUTH':
      case 'CUSTOM_AUTH':
      case 'USER_AUTH':
        fail('InvalidParameterException', `${body.AuthFlow} flow not enabled for this client`);
        break;
      default:
        fail('InvalidParameterException', `1 validation error detected: Value '${body.AuthFlow}' at 'authFlow' failed to satisfy constraint`);
    }
    return null;
  }

  respondToAuthChallenge(body) {
    this.checkClient(body.ClientId);
    const responses = body.ChallengeResponses ?? {};
    switch (body.ChallengeName) {
      case 'PASSWORD_VERIFIER':
        return this.passwordVerifier(responses);
      case 'NEW_PASSWORD_REQUIRED':
        return this.newPassword(responses, body.Session);
      default:
        fail('InvalidParameterException', `Unsupported challenge ${body.ChallengeName}`);
    }
    return null;
  }

  passwordVerifier(responses) {
    this.dropExpiredChallenges();
    const block = responses.PASSWORD_CLAIM_SECRET_BLOCK;
    const pending = typeof block === 'string' ? this.pending.get(block) : undefined;
    if (!pending || pending.kind !== 'srp') fail('NotAuthorizedException', 'Invalid session for the user, session is expired.');
    this.pending.delete(block);
    const user = this.userBySub(pending.username);
    if (!user || (responses.USERNAME !== user.username && this.findUser(responses.USERNAME) !== user))
      fail('NotAuthorizedException', 'Incorrect username or password.');
    if (user.locked || user.lockedUntil > Date.now()) fail('TooManyFailedAttemptsException', 'Password attempts exceeded');
    const at = parseTimestamp(responses.TIMESTAMP);
    if (at === null || Math.abs(at - Date.now()) > TIMESTAMP_SKEW_MS)
      fail('NotAuthorizedException', 'Incorrect username or password.');
    const key = sessionKey({ A: pending.A, B: pending.B, b: pending.b, verifierHex: pending.verifier });
    const expected =
      key &&
      claimSignature({
        key,
        poolName: poolNameOf(this.settings.userPoolId),
        userId: user.username,
        secretBlock: block,
        timestamp: responses.TIMESTAMP,
      });
    if (!expected || !timingSafeEqualText(expected, responses.PASSWORD_CLAIM_SIGNATURE ?? '')) {
      user.failedAttempts = (user.failedAttempts ?? 0) + 1;
      if (user.failedAttempts >= MAX_FAILED_ATTEMPTS) {
        user.failedAttempts = 0;
        user.lockedUntil = Date.now() + LOCKOUT_MS;
        this.cloud.changed();
        fail('TooManyFailedAttemptsException', 'Password attempts exceeded');
      }
      this.cloud.changed();
      fail('NotAuthorizedException', 'Incorrect username or password.');
    }
    user.failedAttempts = 0;
    if (user.status === 'FORCE_CHANGE_PASSWORD') {
      if (user.temporaryPasswordExpired)
        fail('NotAuthorizedException', 'Temporary password has expired and must be reset by an administrator.');
      const session = crypto.randomBytes(48).toString('base64url');
      this.pending.set(session, { kind: 'new-password', username: user.username, expiresAt: Date.now() + CHALLENGE_TTL_MS });
      const { email_verified: _v, ...shown } = user.attributes;
      return {
        ChallengeName: 'NEW_PASSWORD_REQUIRED',
        Session: session,
        ChallengeParameters: {
          USER_ID_FOR_SRP: user.username,
          requiredAttributes: '[]',
          userAttributes: JSON.stringify(shown),
        },
      };
    }
    return { ChallengeParameters: {}, AuthenticationResult: this.issueTokens(user) };
  }

  newPassword(responses, session) {
    this.dropExpiredChallenges();
    const pending = typeof session === 'string' ? this.pending.get(session) : undefined;
    if (!pending || pending.kind !== 'new-password') fail('NotAuthorizedException', 'Invalid session for the user, session is expired.');
    const user = this.userBySub(pending.username);
    if (!user || (responses.USERNAME !== user.username && this.findUser(responses.USERNAME) !== user))
      fail('NotAuthorizedException', 'Invalid session for the user.');
    const password = responses.NEW_PASSWORD;
    if (typeof password !== 'string' || !password) fail('InvalidParameterException', 'Missing required parameter NEW_PASSWORD');
    if (password.length < MIN_PASSWORD_LENGTH)
      fail('InvalidPasswordException', 'Password does not conform to policy: Password not long enough');
    this.pending.delete(session);
    setUserPassword(this.state, user, password);
    user.status = 'CONFIRMED';
    this.cloud.changed();
    return { ChallengeParameters: {}, AuthenticationResult: this.issueTokens(user) };
  }

  tokenClaims(user, originJti, authTime) {
    const now = Math.floor(Date.now() / 1000);
    const exp = now + this.settings.tokenLifetimeSeconds;
    const groups = user.groups ?? [];
    const adminID = user.attributes['custom:adminID'] ?? user.username;
    const common = {
      sub: user.username,
      iss: this.issuer(),
      'cognito:username': user.username,
      email: user.attributes.email,
      'custom:adminID': adminID,
      origin_jti: originJti,
      event_id: crypto.randomUUID(),
      auth_time: authTime,
      iat: now,
      exp,
    };
    if (groups.length) common['cognito:groups'] = [...groups];
    const { email_verified: verified, ...attributes } = user.attributes;
    const id = {
      ...attributes,
      ...common,
      aud: this.settings.clientId,
      token_use: 'id',
      jti: crypto.randomUUID(),
    };
    if (verified !== undefined) id.email_verified = verified === 'true';
    const access = {
      ...common,
      client_id: this.settings.clientId,
      token_use: 'access',
      scope: 'aws.cognito.signin.user.admin',
      jti: crypto.randomUUID(),
      username: user.username,
    };
    return { id, access };
  }

  issueTokens(user, { refreshToken, originJti, authTime } = {}) {
    const fresh = !refreshToken;
    originJti ??= crypto.randomUUID();
    authTime ??= Math.floor(Date.now() / 1000);
    const { id, access } = this.tokenClaims(user, originJti, authTime);
    const result = {
      AccessToken: this.cloud.tokens.sign(access),
      ExpiresIn: this.settings.tokenLifetimeSeconds,
      IdToken: this.cloud.tokens.sign(id),
      TokenType: 'Bearer',
    };
    if (fresh) {
      const token = crypto.randomBytes(48).toString('base64url');
      this.state.refreshTokens[hashToken(token)] = {
        username: user.username,
        originJti,
        authTime,
        expiresAt: Date.now() + this.settings.refreshLifetimeSeconds * 1000,
      };
      result.RefreshToken = token;
      this.cloud.changed();
    }
    return result;
  }

  refresh(refreshToken) {
    if (typeof refreshToken !== 'string' || !refreshToken) fail('InvalidParameterException', 'Missing required parameter REFRESH_TOKEN');
    const entry = this.state.refreshTokens[hashToken(refreshToken)];
    if (!entry || entry.revoked || entry.expiresAt <= Date.now()) fail('NotAuthorizedException', 'Invalid Refresh Token');
    const user = this.userBySub(entry.username);
    if (!user) fail('NotAuthorizedException', 'Invalid Refresh Token');
    if (user.enabled === false) fail('NotAuthorizedException', 'User is disabled.');
    return this.issueTokens(user, { refreshToken, originJti: entry.originJti, authTime: entry.authTime });
  }

  // Claims and user of a valid, unrevoked token of this pool, or { error }
  // with the directory's own wording.
  checkToken(token, use) {
    const { claims, error } = this.cloud.tokens.verify(token);
    if (error === 'expired') return { error: `${use === 'id' ? 'Id' : 'Access'} Token has expired` };
    if (error) return { error: 'Invalid token' };
    if (claims.iss !== this.issuer() || (use && claims.token_use !== use)) return { error: 'Invalid token' };
    if (claims.token_use === 'access' && claims.client_id !== this.settings.clientId) return { error: 'Invalid token' };
    if (claims.token_use === 'id' && claims.aud !== this.settings.clientId) return { error: 'Invalid token' };
    const user = this.userBySub(claims.sub);
    if (!user) return { error: 'User does not exist.' };
    if (user.enabled === false) return { error: 'User is disabled.' };
    const revoked = Object.values(this.state.refreshTokens).some((e) => e.originJti === claims.origin_jti && e.revoked);
    if (revoked)
      return { error: `${claims.token_use === 'id' ? 'Id' : 'Access'} Token has been revoked` };
    return { claims, user };
  }

  accessUser(body) {
    if (typeof body.AccessToken !== 'string' || !body.AccessToken) fail('InvalidParameterException', 'Missing required parameter AccessToken');
    const { user, error } = this.checkToken(body.AccessToken, 'access');
    if (error) fail('NotAuthorizedException', error);
    return user;
  }

  getUser(body) {
    const user = this.accessUser(body);
    return {
      Username: user.username,
      UserAttributes: [
        { Name: 'sub', Value: user.username },
        ...Object.entries(user.attributes).map(([Name, Value]) => ({ Name, Value: String(Value) })),
      ],
    };
  }

  globalSignOut(body) {
    const user = this.accessUser(body);
    for (const e of Object.values(this.state.refreshTokens)) if (e.username === user.username) e.revoked = true;
    this.cloud.changed();
    return {};
  }

  revokeToken(body) {
    this.checkClient(body.ClientId);
    if (typeof body.Token !== 'string' || !body.Token) fail('InvalidParameterException', 'Missing required parameter Token');
    const entry = this.state.refreshTokens[hashToken(body.Token)];
    if (!entry) fail('UnsupportedTokenTypeException', 'Unsupported token type.');
    entry.revoked = true;
    this.cloud.changed();
    return {};
  }
}
