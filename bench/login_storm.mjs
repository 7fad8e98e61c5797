// Sign-ins per second with 50 concurrent clients, and the p95 of a signed-in user's REST read
// meanwhile; baselines from the same run: one client signing in alone, and reads with no storm.
// Usage: TAVLO_LOCALCLOUD_BIN=<binary> node bench/login_storm.mjs [seconds per phase, default 10]
import { clientFor, startLocalCloud } from '../tests/js/localcloud_fixture.mjs';

const phaseSeconds = Number(process.argv[2] ?? 10);
const CLIENTS = 50;
const password = 'bench-password-1';

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const cloud = await startLocalCloud({});
try {
  const emails = [];
  for (let i = 0; i < CLIENTS; i += 1) {
    const email = `storm-${i}@bench.test`;
    const { error } = await clientFor(cloud).auth.signUp({ email, password });
    if (error) throw error;
    emails.push(email);
  }
  const reader = clientFor(cloud);
  await reader.auth.signInWithPassword({ email: emails[0], password });
  const { data: me } = await reader.auth.getUser();
  await reader.from('families').insert({ name: 'Bench family', owner_user_id: me.user.id });

  const signIn = async (email) => {
    const response = await fetch(`${cloud.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: cloud.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ email, password }),
    });
    await response.arrayBuffer();
    return response.status;
  };
  const readOnce = async () => {
    const start = performance.now();
    const { error } = await reader.from('families').select('id, name');
    if (error) throw new Error(`REST read failed: ${error.message}`);
    return performance.now() - start;
  };
  // Runs `worker(i)` in `count` loops until the phase ends; returns the statuses seen.
  const runPhase = async (count, worker) => {
    const end = performance.now() + phaseSeconds * 1000;
    const statuses = {};
    await Promise.all(Array.from({ length: count }, async (_, i) => {
      while (performance.now() < end) {
        const status = await worker(i);
        statuses[status] = (statuses[status] ?? 0) + 1;
      }
    }));
    return statuses;
  };
  const readsDuring = async (phase) => {
    const latencies = [];
    let done = false;
    const reading = (async () => {
      while (!done) latencies.push(await readOnce());
    })();
    const result = await phase;
    done = true;
    await reading;
    return { result, latencies };
  };

  const alone = await runPhase(1, () => signIn(emails[1]));
  const idle = await readsDuring(runPhase(1, async () => {
    await new Promise((resolve) => setTimeout(resolve, 50));
    return 'idle';
  }));
  const storm = await readsDuring(runPhase(CLIENTS, (i) => signIn(emails[i])));

  const rate = (statuses) => (statuses[200] ?? 0) / phaseSeconds;
  console.log(`phase: ${phaseSeconds} s each`);
  console.log(`sign-ins/s, 1 client:   ${rate(alone).toFixed(1)}  ${JSON.stringify(alone)}`);
  console.log(`sign-ins/s, ${CLIENTS} clients: ${rate(storm.result).toFixed(1)}  ${JSON.stringify(storm.result)}`);
  console.log(`REST read p95, no storm:  ${percentile(idle.latencies, 95).toFixed(1)} ms (${idle.latencies.length} reads)`);
  console.log(`REST read p95, storm:     ${percentile(storm.latencies, 95).toFixed(1)} ms (${storm.latencies.length} reads)`);
  console.log(`ratio sign-ins/s ${CLIENTS} clients / 1 client: ${(rate(storm.result) / rate(alone)).toFixed(2)}`);
  console.log(`ratio REST p95 storm / no storm: ${(percentile(storm.latencies, 95) / percentile(idle.latencies, 95)).toFixed(2)}`);
} finally {
  await cloud.stop();
}
