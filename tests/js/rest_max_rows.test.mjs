// `serve --max-rows N`: every REST read returns at most N rows, as the hosted service caps selects.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { clientFor, startLocalCloud } from './localcloud_fixture.mjs';

let cloud;
let svc;
const names = ['cap-1', 'cap-2', 'cap-3', 'cap-4', 'cap-5'];

before(async () => {
  cloud = await startLocalCloud({ extraArgs: ['--max-rows', '3'] });
  svc = clientFor(cloud, { key: cloud.serviceRoleKey });
  const { error } = await svc.from('families').insert(names.map((name) => ({ name })));
  assert.equal(error, null);
});

after(async () => {
  await cloud?.stop();
});

async function rawRead(query, headers = {}) {
  const response = await fetch(`${cloud.url}/rest/v1/families?${query}`, {
    headers: { apikey: cloud.serviceRoleKey, authorization: `Bearer ${cloud.serviceRoleKey}`, ...headers },
  });
  return { status: response.status, range: response.headers.get('content-range'), rows: await response.json() };
}

describe('--max-rows', () => {
  test('a read without a limit stops at the cap', async () => {
    const { data, error } = await svc.from('families').select('name').order('name');
    assert.equal(error, null);
    assert.deepEqual(data.map((row) => row.name), names.slice(0, 3));
  });

  test('a larger limit or Range is cut to the cap; a smaller one is kept', async () => {
    const larger = await rawRead('select=name&order=name&limit=10');
    assert.deepEqual(larger.rows.map((row) => row.name), names.slice(0, 3));
    assert.equal(larger.range, '0-2/*');

    const range = await rawRead('select=name&order=name', { range: '1-4' });
    assert.deepEqual(range.rows.map((row) => row.name), names.slice(1, 4));

    const smaller = await rawRead('select=name&order=name&limit=2');
    assert.deepEqual(smaller.rows.map((row) => row.name), names.slice(0, 2));
  });

  test('an exact count still counts every row, so the client sees a partial answer and pages on', async () => {
    const counted = await rawRead('select=name&order=name', { prefer: 'count=exact' });
    assert.equal(counted.status, 206);
    assert.equal(counted.range, '0-2/5');

    const { data, error } = await svc.from('families').select('name').order('name').range(3, 5);
    assert.equal(error, null);
    assert.deepEqual(data.map((row) => row.name), names.slice(3));
  });
});
