// Shared pieces of the MCP client tests: the executable under test, private
// folders, a scripted bridge peer standing in for the application, the
// official SDK client and a raw line client.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

export const quorvel = process.env.QUORVEL_BIN;
if (!quorvel) throw new Error('QUORVEL_BIN must name the quorvel executable');

// A temporary data home and socket path, removed by `cleanup`.
export function sandbox() {
  const root = mkdtempSync(path.join(os.tmpdir(), 'qmcp-'));
  const env = { ...getDefaultEnvironment(), QUORVEL_DATA_HOME: path.join(root, 'data'), QT_QPA_PLATFORM: 'offscreen' };
  const children = [];
  return {
    root,
    env,
    children,
    socket: path.join(root, 'b.sock'),
    // A failed test must not leave a server waiting on its input.
    cleanup: () => {
      for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export function frame(body) {
  const bytes = Buffer.from(body, 'utf8');
  const prefix = Buffer.alloc(4);
  prefix.writeUInt32BE(bytes.length);
  return Buffer.concat([prefix, bytes]);
}

// A bridge peer speaking 4-byte frames. `reply(request, raw)` returns (or
// resolves to) the reply object; every request is recorded with its raw text.
export async function scriptedPeer(socketPath, reply) {
  const received = [];
  const server = net.createServer((connection) => {
    let buffer = Buffer.alloc(0);
    connection.on('data', async (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (buffer.length < 4) return;
      const length = buffer.readUInt32BE(0);
      if (buffer.length < 4 + length) return;
      const raw = buffer.subarray(4, 4 + length).toString('utf8');
      buffer = Buffer.alloc(0);
      const request = JSON.parse(raw);
      received.push({ request, raw });
      const answer = await reply(request, raw);
      connection.end(frame(JSON.stringify(answer)));
    });
    connection.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(socketPath, resolve));
  return { received, close: () => new Promise((resolve) => server.close(resolve)) };
}

export const ok = (payload, images = []) => ({ payload: { status: 'ok', ...payload }, images, isError: false });

// The official SDK client connected to `quorvel --mcp`.
export async function sdkClient(box, { capabilities = {}, name = 'quorvel-tests', title, extraArgs = [] } = {}) {
  const transport = new StdioClientTransport({
    command: quorvel,
    args: ['--mcp', '--bridge', box.socket, ...extraArgs],
    env: box.env,
    stderr: 'pipe',
  });
  const client = new Client({ name, version: '1.0.0', ...(title ? { title } : {}) }, { capabilities });
  await client.connect(transport);
  return { client, transport };
}

// A raw client: writes lines, collects every stdout line (each must parse).
export function rawServer(box, args = ['--mcp', '--bridge', box.socket]) {
  const child = spawn(quorvel, args, { env: box.env, stdio: ['pipe', 'pipe', 'pipe'] });
  box.children.push(child);
  const messages = [];
  const waiters = [];
  const lines = readline.createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    const message = JSON.parse(line); // a line that does not parse fails the test
    messages.push(message);
    for (const waiter of [...waiters]) waiter();
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    messages,
    exited,
    stderr: () => stderr,
    send: (message) => child.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n'),
    end: () => child.stdin.end(),
    // Resolves with the first message matching `test`; fails on its own,
    // naming what it waited for and what came, well before the test's time-out.
    waitFor: (test, seconds = 30) =>
      new Promise((resolve, reject) => {
        const check = () => {
          const found = messages.find(test);
          if (found) {
            clearTimeout(timer);
            waiters.splice(waiters.indexOf(check), 1);
            resolve(found);
          }
        };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1);
          reject(
            new Error(
              `no message matching ${test} within ${seconds} s; received: ${JSON.stringify(messages)}; stderr: ${stderr}`,
            ),
          );
        }, seconds * 1000);
        waiters.push(check);
        check();
      }),
  };
}

// `promise`, or a failure naming `what` when it has not settled within
// `seconds`: a hung wait fails on its own instead of at the test's time-out.
export function within(promise, what, seconds = 30) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not happen within ${seconds} s`)), seconds * 1000);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export const initialize = (id = 0, protocolVersion = '2025-06-18', capabilities = {}) => ({
  jsonrpc: '2.0',
  id,
  method: 'initialize',
  params: { protocolVersion, capabilities, clientInfo: { name: 'raw-test', version: '1' } },
});

export function runProcess(args, env, { input } = {}) {
  return new Promise((resolve) => {
    const child = spawn(quorvel, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
    // A mode that never reads its input may exit before the input is
    // written; the broken pipe is then no failure of the run.
    child.stdin.on('error', (error) => {
      if (error.code !== 'EPIPE') throw error;
    });
    if (input !== undefined) child.stdin.end(input);
    else child.stdin.end();
  });
}

// `quorvel --mcp-test-host <folder> <socket>`, resolved once the socket exists.
export async function testHost(box, folder) {
  const child = spawn(quorvel, ['--mcp-test-host', folder, box.socket], { env: box.env, stdio: ['ignore', 'pipe', 'pipe'] });
  box.children.push(child);
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const { existsSync } = await import('node:fs');
  while (!existsSync(box.socket)) {
    const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 20))]);
    if (done) throw new Error('the test host ended before listening');
  }
  return { child, exited };
}
