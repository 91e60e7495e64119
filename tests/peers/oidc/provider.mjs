// A real OpenID provider on loopback, laid out like the realm the client
// expects: every endpoint under {issuer}/protocol/openid-connect with the paths
// /auth, /token, /certs, /logout, /revoke (and /userinfo), the issuer being
// https://127.0.0.1:{port}/realms/{realm}.
//
// One public native client with PKCE, DPoP-bound tokens, refresh tokens,
// revocation and end-session. Access tokens are JWTs signed with the key set
// published at /certs and carry azp, email, name and groups.
//
// Sign-in pages are a minimal stand-in for a login form: GET
// /realms/{realm}/interaction/{uid} shows a form; POST it with "login=<user>"
// to sign in, or with "deny=1" to refuse (error=access_denied).
//
// Options (as --name=value; --help prints the usage; read by provider_args.mjs):
//   --port=0            listening port on 127.0.0.1; 0 lets the system pick
//   --realm=ovpn        realm name
//   --client-id=...     client identifier (default kestrawick-gateway-native)
//   --cert=, --key=     PEM files for TLS (required)
//   --access-alg=RS256  signing algorithm of the access tokens (RS256 or ES256)
//   --access-ttl=300    access-token lifetime in seconds
//   --password-file=F   sign-in also asks for a password, the file's first
//                       line (the local demo prints it for its user)
// When listening it prints one line: {"ready":true,"port":N,"issuer":"..."}.
// It ends on SIGTERM/SIGINT, or when its standard input closes (so a test
// that dies cannot leave it behind).

import https from 'node:https';
import fs from 'node:fs';
import crypto from 'node:crypto';
import Provider from 'oidc-provider';
import * as jose from 'jose';
import { readArgs, usage } from './provider_args.mjs';

const refuse = (why) => { console.error(`provider: ${why}\n${usage}`); process.exit(2); };
const opts = readArgs(process.argv.slice(2));

const realm = opts.realm ?? 'ovpn';
const clientId = opts['client-id'] ?? 'kestrawick-gateway-native';
const accessAlg = opts['access-alg'] ?? 'RS256';
const accessTtl = Number(opts['access-ttl'] ?? 300);
const resource = 'urn:pallacor:gateway';
const password = opts['password-file']
  ? fs.readFileSync(opts['password-file'], 'utf8').split(/\r?\n/)[0] : null;
if (password !== null && password.length === 0) refuse('the password file is empty');
if (!opts.cert || !opts.key) refuse('--cert and --key are required');

const users = {
  alice: {
    sub: 'a1b2c3d4-0000-4000-8000-00000000a11c', email: 'alice.example@corp.example', name: 'Alice Example',
    groups: ['openvpn-global', 'staff'], rdpservers: ['rdp-01'], sshservers: [],
  },
  bob: {
    sub: 'b0b0b0b0-0000-4000-8000-000000000b0b', email: 'bob@corp.example', name: 'Bob',
    groups: [], rdpservers: [], sshservers: [],
  },
};

async function signingKeys() {
  const keys = [];
  for (const [alg, kid] of [['RS256', 'rsa-1'], ['ES256', 'ec-1']]) {
    const { privateKey } = await jose.generateKeyPair(alg, { extractable: true });
    keys.push({ ...(await jose.exportJWK(privateKey)), kid, alg, use: 'sig' });
  }
  return keys;
}

let handler = (_req, res) => { res.statusCode = 503; res.end(); };
let tls;
try {
  tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };
} catch (e) {
  console.error(`provider: cannot read the certificate or key: ${e.message}`);
  process.exit(1);
}
const server = https.createServer(tls, (req, res) => handler(req, res));
// One line that says why, not a stack trace: a busy port is the usual cause.
server.on('error', (e) => {
  console.error(`provider: cannot listen on 127.0.0.1:${opts.port ?? 0}: ${e.code === 'EADDRINUSE' ? 'port in use' : e.message}`);
  process.exit(1);
});

server.listen(Number(opts.port ?? 0), '127.0.0.1', async () => {
  const { port } = server.address();
  const issuer = `https://127.0.0.1:${port}/realms/${realm}`;
  const mount = `/realms/${realm}`;
  const base = '/protocol/openid-connect';

  const privateKeys = await signingKeys();
  const publicKeys = privateKeys.map(({ d, p, q, dp, dq, qi, ...pub }) => pub);
  const ownKeySet = jose.createLocalJWKSet({ keys: publicKeys });
  const provider = new Provider(issuer, {
    jwks: { keys: privateKeys },
    clients: [{
      client_id: clientId,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      redirect_uris: ['http://127.0.0.1/callback'],
      post_logout_redirect_uris: ['http://127.0.0.1/logout'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      dpop_bound_access_tokens: true,
    }],
    routes: {
      authorization: `${base}/auth`,
      token: `${base}/token`,
      jwks: `${base}/certs`,
      end_session: `${base}/logout`,
      revocation: `${base}/revoke`,
      userinfo: `${base}/provider-userinfo`,
      introspection: `${base}/token/introspect`,
    },
    claims: { openid: ['sub'], email: ['email', 'email_verified'] },
    scopes: ['openid', 'email', 'offline_access'],
    pkce: { required: () => true },
    // The realm takes the end-session request as a form POST too, which
    // works only with cross-site session cookies. Cookies are signed with a
    // key made for this run, so a tampered one is ignored.
    cookies: { keys: [crypto.randomBytes(32).toString('base64url')], long: { sameSite: 'none', secure: true } },
    features: {
      devInteractions: { enabled: false },
      dPoP: { enabled: true },
      revocation: { enabled: true },
      introspection: { enabled: true },
      rpInitiatedLogout: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: () => resource,
        useGrantedResource: () => true,
        getResourceServerInfo: () => ({
          scope: 'openid email',
          audience: resource,
          accessTokenTTL: accessTtl,
          accessTokenFormat: 'jwt',
          jwt: { sign: { alg: accessAlg } },
        }),
      },
    },
    ttl: { AccessToken: accessTtl, IdToken: 300, RefreshToken: 3600, Session: 3600, Interaction: 600, Grant: 3600 },
    issueRefreshToken: (_ctx, client) => client.grantTypeAllowed('refresh_token'),
    extraTokenClaims: (_ctx, token) => {
      if (token.kind !== 'AccessToken') return undefined;
      const u = Object.values(users).find((x) => x.sub === token.accountId);
      if (!u) return undefined;
      return {
        azp: token.clientId, email: u.email, name: u.name,
        groups: u.groups, rdpservers: u.rdpservers, sshservers: u.sshservers,
      };
    },
    findAccount: (_ctx, sub) => {
      const u = Object.values(users).find((x) => x.sub === sub);
      if (!u) return undefined;
      return { accountId: sub, claims: () => ({ sub, email: u.email, email_verified: true, name: u.name }) };
    },
    interactions: { url: (_ctx, interaction) => `${mount}/interaction/${interaction.uid}` },
    renderError: (ctx, out) => { ctx.type = 'text/plain'; ctx.body = `${out.error}: ${out.error_description ?? ''}`; },
  });

  const callback = provider.callback();
  const interactionPath = new RegExp(`^${mount}/interaction/([A-Za-z0-9_-]+)$`);

  handler = async (req, res) => {
    try {
      const url = new URL(req.url, issuer);
      const m = url.pathname.match(interactionPath);
      if (m) return await interaction(req, res);
      if (url.pathname === `${mount}${base}/userinfo`) return await userinfo(req, res);
      if (url.pathname.startsWith(`${mount}/`)) {
        req.originalUrl = req.url;
        req.url = req.url.slice(mount.length);
        return callback(req, res);
      }
      res.statusCode = 404; res.end();
    } catch (e) {
      res.statusCode = 500; res.end(String(e?.message ?? e));
    }
  };

  function passwordMatches(given) {
    if (password === null) return true;
    const a = crypto.createHash('sha256').update(given).digest();
    const b = crypto.createHash('sha256').update(password).digest();
    return crypto.timingSafeEqual(a, b);
  }

  async function readForm(req) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
  }

  async function interaction(req, res) {
    const details = await provider.interactionDetails(req, res);
    if (req.method === 'GET') {
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(`<!doctype html><form method="post" action="${mount}/interaction/${details.uid}">`
        + '<input name="login">'
        + (password === null ? '' : '<input name="password" type="password">')
        + '<button>Sign in</button></form>');
      return;
    }
    const form = await readForm(req);
    if (form.get('deny')) {
      await provider.interactionFinished(req, res, { error: 'access_denied', error_description: 'denied by user' });
      return;
    }
    const user = Object.hasOwn(users, form.get('login') ?? '') ? users[form.get('login')] : undefined;
    if (!user || !passwordMatches(form.get('password') ?? '')) {
      res.statusCode = 400; res.end('unknown user or wrong password');
      return;
    }
    const grant = new provider.Grant({ accountId: user.sub, clientId: details.params.client_id });
    grant.addOIDCScope('openid email');
    grant.addResourceScope(resource, 'openid email');
    const grantId = await grant.save();
    await provider.interactionFinished(req, res, { login: { accountId: user.sub }, consent: { grantId } });
  }

  // The realm's userinfo endpoint as a resource server sees it: the JWT
  // access token is checked against the published keys, and a token bound to
  // a key (cnf.jkt) is accepted only under the DPoP scheme with a valid proof
  // of that key for this request.
  async function userinfo(req, res) {
    const deny = (status, error) => {
      res.statusCode = status;
      res.setHeader('WWW-Authenticate', `DPoP error="${error}"`);
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ error }));
    };
    const auth = req.headers.authorization ?? '';
    const sp = auth.indexOf(' ');
    const scheme = sp < 0 ? '' : auth.slice(0, sp);
    const token = sp < 0 ? '' : auth.slice(sp + 1);
    if (!token) return deny(401, 'invalid_token');
    let claims;
    try {
      ({ payload: claims } = await jose.jwtVerify(token, ownKeySet, { issuer }));
    } catch {
      return deny(401, 'invalid_token');
    }
    const jkt = claims.cnf?.jkt;
    if (jkt) {
      if (scheme.toLowerCase() !== 'dpop') return deny(401, 'invalid_token');
      try {
        const proof = String(req.headers.dpop ?? '');
        const { payload, protectedHeader } = await jose.jwtVerify(proof, jose.EmbeddedJWK, { typ: 'dpop+jwt' });
        const thumb = await jose.calculateJwkThumbprint(protectedHeader.jwk);
        const ath = jose.base64url.encode(crypto.createHash('sha256').update(token).digest());
        const htu = `${issuer}${base}/userinfo`;
        if (thumb !== jkt || payload.htm !== req.method || payload.htu !== htu || payload.ath !== ath
          || Math.abs(Math.floor(Date.now() / 1000) - payload.iat) > 300) {
          return deny(401, 'invalid_dpop_proof');
        }
      } catch {
        return deny(401, 'invalid_dpop_proof');
      }
    }
    const u = Object.values(users).find((x) => x.sub === claims.sub);
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ sub: claims.sub, email: u?.email, name: u?.name }));
  }

  console.log(JSON.stringify({ ready: true, port, issuer }));
});

const stop = () => { server.close(); process.exit(0); };
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A parent that started the provider with a pipe on its standard input
// stops it by closing the pipe. Started any other way (a terminal, or
// /dev/null from a script) it runs until SIGTERM or SIGINT.
let stdinIsPipe = false;
try { stdinIsPipe = fs.fstatSync(0).isFIFO(); } catch { stdinIsPipe = false; }
if (stdinIsPipe) {
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
}
