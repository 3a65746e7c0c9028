// The note editor's writing assistant in a real browser against serve mode and a scripted
// OpenAI-compatible model service on 127.0.0.1: an action on the selected text streams its answer
// in while the service holds the stream open, "停止" ends it for the panel and for the back end,
// and a later action that completes replaces the selection with its answer, which is saved;
// double and triple clicks offer the actions, the context around an emoji goes whole, and an
// answer's HTML and images are inserted as the text the panel shows.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { call, openSession } from './harness.mjs';
import { editorOf, openNote } from './support/editor.mjs';
import { openai, startFakeModelServer, useFakeModel } from './support/fakeModelServer.mjs';


describe('the writing assistant of the note editor', () => {
  let session;
  let page;
  let problems;
  let model;

  const panel = () => page.locator('.write-assist-panel');
  const result = () => page.getByTestId('write-assist-result');
  const stopButton = () => panel().getByRole('button', { name: '停止' });

  /** Selects the whole paragraph holding `text` the way a user does: a click in it, End, Shift+Home. */
  async function selectParagraph(id, text) {
    await editorOf(page, id).locator('p', { hasText: text }).click();
    await page.keyboard.press('End');
    await page.keyboard.press('Shift+Home');
    await panel().getByRole('toolbar').waitFor();
  }

  before(async () => {
    model = await startFakeModelServer();
    session = await openSession('write-assist');
    ({ page, problems } = session);
    await page.setViewportSize({ width: 1280, height: 800 });
    await useFakeModel(page, model);
    // Every writing-assistant event the page receives, in order, for checks after a stop.
    await page.evaluate(async () => {
      const { bridge } = window.__lorewellPage;
      window.__writeEvents = [];
      for (const name of ['ai-write:token', 'ai-write:done', 'ai-write:error'])
        await bridge.listen(name, (e) => window.__writeEvents.push([name, e.payload]));
    });
  });

  after(async () => {
    await session?.close();
    await model?.close();
  });

  it('streams an answer, stops it midway, then replaces the selection with a finished one that is saved', async () => {
    const note = await call(page, 'createNote', { title: '写作辅助', content: '第一段保持不变。\n\n这一句需要改写。', folder_id: null });
    await openNote(page, note.id);
    await selectParagraph(note.id, '这一句需要改写。');
    assert.deepEqual(await panel().locator('.write-assist-action').allInnerTexts(), ['续写', '总结', '改写', '扩展', '精简', '译英', '译中']);

    // Forty slow pieces, then the stream stays open: only a cancel ends it.
    const pieces = Array.from({ length: 40 }, (_, i) => `片段${i + 1}；`);
    // Two pieces, then the service waits: the stop comes before the rest however slow the page.
    model.respond(openai.stream(pieces, { delayMs: 150, done: false, ending: 'hang', holdBefore: 2 }));
    await panel().getByRole('button', { name: '改写', exact: true }).click();
    await model.waitForRequests(1);
    const stopped = model.requests[0];
    assert.equal(stopped.url, '/v1/chat/completions');
    const sent = JSON.parse(stopped.body);
    assert.equal(sent.stream, true);
    assert.match(sent.messages[0].content, /改写以下文本/);
    assert.match(sent.messages.find((x) => x.content.includes('上下文')).content, /第一段保持不变。/);
    assert.equal(sent.messages.at(-1).content, '这一句需要改写。');

    // The answer grows in the panel while the service is still sending it.
    await result().filter({ hasText: '片段1；' }).waitFor();
    await result().filter({ hasText: '片段1；片段2；' }).waitFor();
    assert.equal(stopped.closed, false, 'the stream is still open while tokens show');
    assert.ok(stopped.piecesWritten < pieces.length);
    assert.equal(await panel().getByLabel('生成中').count(), 1);

    await stopButton().click();
    await stopButton().waitFor({ state: 'detached' });
    await panel().getByLabel('生成中').waitFor({ state: 'detached' });
    const shown = await result().textContent();
    // The back end dropped the connection before the service had sent everything, and ended the request.
    await model.waitUntil(() => stopped.closed, 'close of the stopped stream');
    assert.ok(stopped.piecesWritten < pieces.length, `${stopped.piecesWritten} of ${pieces.length} pieces went out`);
    await page.waitForFunction(() => window.__writeEvents.some(([name]) => name === 'ai-write:done'));
    const events = await page.evaluate(() => window.__writeEvents.splice(0));
    assert.deepEqual(
      events.filter(([name]) => name !== 'ai-write:token'),
      [['ai-write:done', '']],
    );
    const streamed = events.filter(([name]) => name === 'ai-write:token').map(([, piece]) => piece).join('');
    assert.equal(streamed, pieces.slice(0, stopped.piecesWritten).join('').slice(0, streamed.length));
    // What the panel kept is what came before the stop, and nothing was added after it.
    assert.ok(shown.startsWith('片段1；片段2；'));
    assert.ok(streamed.startsWith(shown), `${JSON.stringify(shown)} is a prefix of ${JSON.stringify(streamed)}`);
    assert.equal(await result().textContent(), shown);
    assert.equal(await panel().locator('.write-assist-caret').count(), 0);
    await panel().getByRole('button', { name: '替换' }).waitFor();
    await panel().getByRole('button', { name: '丢弃' }).click();
    await panel().waitFor({ state: 'detached' });
    assert.equal(await editorOf(page, note.id).innerText(), '第一段保持不变。\n\n这一句需要改写。');

    // A second action runs to its end; "替换" puts its answer in place of the selection.
    model.respond(openai.stream(['这句话', '已经', '精简。'], { delayMs: 100 }));
    await selectParagraph(note.id, '这一句需要改写。');
    await panel().getByRole('button', { name: '精简', exact: true }).click();
    await model.waitForRequests(2);
    assert.match(JSON.parse(model.requests[1].body).messages[0].content, /精简以下文本/);
    await panel().getByRole('button', { name: '替换' }).waitFor();
    assert.equal(await result().textContent(), '这句话已经精简。');
    assert.equal(await stopButton().count(), 0);
    await model.waitUntil(() => model.requests[1].closed, 'end of the finished stream');
    assert.equal(model.requests[1].piecesWritten, 4);
    await panel().getByRole('button', { name: '替换' }).click();
    await panel().waitFor({ state: 'detached' });
    assert.equal(await editorOf(page, note.id).innerText(), '第一段保持不变。\n\n这句话已经精简。');

    await page.getByText('未保存').waitFor();
    await page.keyboard.press('Control+s');
    await page.getByText('保存成功').waitFor();
    assert.equal((await call(page, 'getNote', note.id)).content, '第一段保持不变。\n\n这句话已经精简。');
    await openNote(page, note.id);
    assert.equal(await editorOf(page, note.id).innerText(), '第一段保持不变。\n\n这句话已经精简。');
    assert.equal(model.requests.length, 2);
    assert.deepEqual(problems, []);
  });
  it('double and triple clicks offer the actions; an emoji at the edge of the context goes whole; 替换 inserts HTML as rich text and pictures as their description', async () => {
    // 298 letters and the blank between the paragraphs: the context's 300 characters start at the emoji.
    const first = `开头😀${'a'.repeat(298)}`;
    const note = await call(page, 'createNote', {
      title: '点选',
      content: `${first}\n\n目标段落需要改写。\n\ndoubleclick target`,
      folder_id: null,
    });
    await openNote(page, note.id);
    const editor = editorOf(page, note.id);

    await editor.locator('p', { hasText: 'doubleclick' }).getByText('doubleclick target').dblclick({ position: { x: 10, y: 5 } });
    await panel().getByRole('toolbar').waitFor();
    assert.equal(await page.evaluate(() => window.getSelection().toString()), 'doubleclick');
    await page.mouse.click(5, 5);
    await panel().waitFor({ state: 'detached' });

    await editor.locator('p', { hasText: '目标段落' }).click({ clickCount: 3 });
    await panel().getByRole('toolbar').waitFor();

    const before = model.requests.length;
    const answer = `<img src="${model.url}/remote.png"> ![远程图](${model.url}/remote2.png) **粗体**`;
    model.respond(openai.stream([answer.slice(0, 20), answer.slice(20)], { delayMs: 50 }));
    await panel().getByRole('button', { name: '改写', exact: true }).click();
    await panel().getByRole('button', { name: '替换' }).waitFor();
    const context = JSON.parse(model.requests[before].body).messages.find((x) => x.content.includes('上下文')).content;
    assert.ok(context.includes(`😀${'a'.repeat(298)}`), 'the emoji is sent whole');
    // The answer's HTML is read as rich text; pictures, remote ones above all, become their description.
    const shownText = '远程图 粗体';
    assert.equal(await result().textContent(), shownText);

    await panel().getByRole('button', { name: '替换' }).click();
    await panel().waitFor({ state: 'detached' });
    assert.equal(await editor.locator('p').nth(1).innerText(), shownText);
    assert.equal(await editor.locator('p').nth(1).locator('strong').innerText(), '粗体');
    assert.equal(await editor.locator('img').count(), 0);
    await page.waitForTimeout(300);
    assert.deepEqual(
      model.requests.slice(before).map((r) => r.url),
      ['/v1/chat/completions'],
    );
  });
});
