// Account checks that go through the GraphQL API.
import { body } from '../lib/graphql.js';
import { poolNameOf, verifierMatches } from '../lib/srp.js';

export const operations = {
  // The account's password checked against the directory's verifier, for
  // accounts of the caller's own business only.
  checkUserPassword({ args, user, state, cloud }) {
    const name = typeof args.username === 'string' ? args.username.trim() : '';
    const password = typeof args.password === 'string' ? args.password : '';
    const target = name ? cloud.directory.findUser(name) : null;
    const sameBusiness = target && String(target.attributes['custom:adminID'] ?? target.username).trim() === user.adminID;
    const ok =
      Boolean(target && sameBusiness && password && target.enabled !== false) &&
      verifierMatches(poolNameOf(state.directory.userPoolId), target.username, password, target.salt, target.verifier);
    return body({
      statusCode: ok ? 200 : 401,
      body: JSON.stringify(ok ? { loggedIn: true } : { loggedIn: false, message: 'Incorrect username or password.' }),
    });
  },
};
