// The AI chat in a real browser against serve mode and a scripted OpenAI-compatible service on
// 127.0.0.1: the answer streams in as "ai:token" events while send_ai_message is still open, and a
// cancel ends it with the part received so far stored.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, startServe, tempDir } from './harness.mjs';
import { openai, startFakeModelServer } from './support/fakeModelServer.mjs';

describe('the AI chat against a streaming model service', () => {
  let dataDir;
  let server;
  let browser;
  let page;
  let model;

  before(async () => {
    model = await startFakeModelServer();
    dataDir = tempDir('ai');
    server = await startServe(dataDir);
    browser = await launchBrowser();
    ({ page } = await openPage(browser.context, server.url));
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await model?.close();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('streams tokens before the command resolves, and a cancel ends the answer', async (t) => {
    // Three pieces, then the service keeps the answer open: only the cancel can end it.
    model.respond(openai.stream(['第一', '段', '回答'], { delayMs: 150, done: false, ending: 'hang' }));

    const seen = await page.evaluate(async (url) => {
      const { bridge, commands } = window.__lorewellPage;
      const log = [];
      const m = await commands.createAiModel({ name: 'fake', provider: 'openai', api_url: `${url}/v1`, api_key: 'sk-e2e', model_id: 'fake-1' });
      await commands.setDefaultAiModel(m.id);
      const conv = await commands.createAiConversation();
      let threeTokens;
      const gotThree = new Promise((done) => (threeTokens = done));
      const offs = await Promise.all([
        bridge.listen('ai:token', (e) => {
          log.push(['ai:token', e.payload]);
          if (log.filter(([n]) => n === 'ai:token').length === 3) threeTokens();
        }),
        bridge.listen('ai:done', (e) => log.push(['ai:done', e.payload])),
        bridge.listen('ai:error', (e) => log.push(['ai:error', e.payload])),
      ]);
      const sent = commands
        .sendAiMessage(conv.id, '请回答', false)
        .then((v) => log.push(['resolved', v ?? null]))
        .catch((e) => log.push(['rejected', bridge.errorText(e)]));
      await Promise.race([gotThree, sent]);
      log.push(['cancel', await commands.cancelAiGeneration(conv.id)]);
      await sent;
      const messages = await commands.listAiMessages(conv.id);
      offs.forEach((off) => off());
      return { log, conv: conv.id, messages: messages.map((x) => [x.role, x.content]) };
    }, model.url);

    // The cancel's reply and the stream's end travel on different threads: either may come first.
    const cancelAt = seen.log.findIndex(([name]) => name === 'cancel');
    assert.ok(cancelAt >= 3, `the cancel was answered before the three tokens: ${JSON.stringify(seen.log)}`);
    assert.deepEqual(seen.log[cancelAt], ['cancel', null]);
    assert.deepEqual(seen.log.toSpliced(cancelAt, 1), [
      ['ai:token', '第一'],
      ['ai:token', '段'],
      ['ai:token', '回答'],
      ['ai:done', 'cancelled'],
      ['ai:done', seen.conv],
      ['resolved', null],
    ]);
    assert.deepEqual(seen.messages, [
      ['user', '请回答'],
      ['assistant', '第一段回答'],
    ]);
    const request = model.requests.at(-1);
    assert.equal(request.url, '/v1/chat/completions');
    assert.equal(request.headers.authorization, 'Bearer sk-e2e');
    assert.deepEqual(JSON.parse(request.body).messages.at(-1), { content: '请回答', role: 'user' });
  });
});
