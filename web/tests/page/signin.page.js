/* global window */
// Sign-in and start-up of the built front end in Chromium against the
// development cloud on its fixed port.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { startDevcloud } from '../../../devcloud/test-support/devcloud-process.js';
import { FAKE_NATIVE, launchChromium, serveSite } from './site.js';

let cloud;
let site;
let browser;
before(async () => {
  cloud = await startDevcloud();
  site = await serveSite();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await site?.close();
  await cloud?.stop();
});
beforeEach(() => cloud.control('POST', 'reset'));

async function openTill(context) {
  const page = await context.newPage();
  await page.addInitScript(FAKE_NATIVE);
  await page.goto(`${site.base}/`);
  return page;
}

async function signIn(page, email, password) {
  await page.getByLabel('Email', { exact: true }).fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Login' }).click();
}

test('sign-in refusals show their texts; an unverified account gets the verification screen', async () => {
  const context = await browser.newContext();
  const page = await openTill(context);
  await page.locator('[data-screen="sign-in"]').waitFor();
  const cases = [
    ['demo@marlune.test', 'Wrong-password-1', 'Failed to login. Please check if your username and password are correct.'],
    ['expired@marlune.test', 'Temporary-2', null],
  ];
  for (const [email, password, text] of cases) {
    await signIn(page, email, password);
    if (text) await page.getByRole('alert').filter({ hasText: text }).waitFor();
  }
  await page.getByText(/Your temporary password has expired/).waitFor();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await signIn(page, 'unverified@marlune.test', 'Unverified-1');
  await page.locator('[data-screen="verify-account"]').waitFor();
  assert.ok(await page.getByText('unverified@marlune.test').isVisible());
  await context.close();
});

test('the demo account reaches the till login; without the cloud the stored session starts offline, a revoked one signs out', async () => {
  const context = await browser.newContext();
  const page = await openTill(context);
  await signIn(page, 'demo@marlune.test', 'Marlune-demo-1');
  await page.locator('[data-screen="till-login"]').waitFor();
  assert.equal(new URL(page.url()).pathname, '/EmployeeLogin');

  await cloud.control('POST', 'switch', { target: 'directory', mode: 'drop' });
  await page.reload();
  await page.locator('[data-screen="till-login"]').waitFor();
  assert.equal(await page.getByTestId('display-name').textContent(), 'Dea Krasniqi');

  await cloud.control('POST', 'switch', { target: 'directory', mode: null });
  const access = await page.evaluate(() =>
    Object.entries(localStorage).find(([k]) => k.endsWith('.accessToken'))?.[1],
  );
  const res = await fetch(`${cloud.base}/directory`, {
    method: 'POST',
    headers: { 'x-amz-target': 'AWSCognitoIdentityProviderService.GlobalSignOut' },
    body: JSON.stringify({ AccessToken: access }),
  });
  assert.equal(res.status, 200);
  await page.reload();
  await page.locator('[data-screen="sign-in"]').waitFor();
  const logs = await page.evaluate(() => window.__nativeLogs.map((l) => l.message ?? JSON.stringify(l)));
  assert.ok(logs.some((l) => String(l).includes('App started')));
  await context.close();
});
