// The sign-in address check and the model list shapes of the providers panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ACCOUNT_HOST, accountHostOf, activeAccountOf, modelsFrom, signinAddressAllowed, signinStateOf } from './providers.js';

test('only an https address on the account service host is opened', () => {
  assert.ok(signinAddressAllowed(`https://${ACCOUNT_HOST}/oauth/authorize?x=1`));
  for (const address of [`http://${ACCOUNT_HOST}/`, `https://${ACCOUNT_HOST}.evil.test/`, `https://user:pw@${ACCOUNT_HOST}/`, 'javascript:alert(1)', '', null]) {
    assert.equal(signinAddressAllowed(address), false, String(address));
  }
  assert.ok(signinAddressAllowed('https://127.0.0.1:9443/authorize', '127.0.0.1'));
  // The host is the account service the program names, else the public one.
  assert.equal(accountHostOf({ accountsOrigin: 'https://127.0.0.1:9443' }), '127.0.0.1');
  for (const answer of [{}, null, { accountsOrigin: 'not an address' }]) assert.equal(accountHostOf(answer), ACCOUNT_HOST);
});

test('states and accounts of a status answer', () => {
  assert.equal(signinStateOf({ signedIn: true }), 'complete');
  assert.equal(signinStateOf({}), 'idle');
  assert.equal(signinStateOf({ signinState: 'pending', signedIn: true }), 'pending');
  const accounts = [{ id: 'a', active: true }, { id: 'b' }];
  assert.equal(activeAccountOf({ accounts, activeAccount: 'b' }).id, 'b');
  assert.equal(activeAccountOf({ accounts }).id, 'a');
});

test('model answers of either shape become id, label and provider', () => {
  assert.deepEqual(modelsFrom(['gpt-x'], 'chatgpt'), [{ id: 'gpt-x', label: 'gpt-x', provider: 'chatgpt' }]);
  assert.deepEqual(modelsFrom({ models: [{ id: 'm', name: 'Model M', efforts: ['low'] }] }, 'chatgpt'),
    [{ id: 'm', name: 'Model M', efforts: ['low'], label: 'Model M', provider: 'chatgpt' }]);
  assert.deepEqual(modelsFrom(null, 'chatgpt'), []);
});
