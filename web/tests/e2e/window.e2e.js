// The real till window driven through WebKit's automation: the program
// accepts a session only with --automation, shows its page and answers it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useTill } from './support.js';

const till = useTill({ cloud: false });

test('a session opens the till window on its own page', async () => {
  const wd = await till.driver.open(till.driver.newDataDir());
  try {
    const url = await wd.url();
    assert.match(url, /^marlune:\/\/app\//);
    const title = await wd.execute('return document.title');
    assert.equal(title, 'Marlune');
    const png = await wd.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  } finally {
    await wd.deleteSession();
  }
});
