// The AI chat page in a real browser against serve mode and a scripted OpenAI-compatible model
// service on 127.0.0.1: a conversation made from the page, an answer streamed in with the
// question's references, a stopped answer, an answer with unsafe Markdown, a failure, a broken
// answer's kept part, a long answer drawn in parts, an answer stopped from another conversation,
// a conversation deleted while it answers, an answer left running when the page was left and
// stopped on return, a deletion.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { call, openSession } from './harness.mjs';
import { errorResponse, openai, startFakeModelServer, useFakeModel } from './support/fakeModelServer.mjs';

describe('the AI chat page', () => {
  let session;
  let page;
  let model;

  const box = () => page.getByPlaceholder('输入问题… (Enter 发送，Shift+Enter 换行)');
  const assistant = () => page.locator('[data-message-area] [data-role="assistant"]');
  const notices = () => page.locator('.ant-message-notice');

  async function ask(question) {
    await box().fill(question);
    await box().press('Enter');
  }
  const idle = () => page.getByRole('button', { name: '发送' }).waitFor();

  before(async () => {
    model = await startFakeModelServer();
    session = await openSession('aichat');
    ({ page } = session);
    await page.setViewportSize({ width: 1280, height: 800 });
    await useFakeModel(page, model);
    await call(page, 'createNote', { title: '番茄炒蛋', content: '番茄炒蛋要先炒蛋，再下番茄。', folder_id: null });
    await page.getByRole('menuitem', { name: 'AI 问答' }).click();
    await page.getByText('选择或创建一个对话开始 AI 问答').waitFor();
  });

  after(async () => {
    await session?.close();
    await model?.close();
  });

  it('starts a conversation and streams an answer that uses the notes', async () => {
    assert.equal(await page.getByText('暂无对话').count(), 1);
    await page.getByRole('button', { name: '新对话', exact: true }).click();
    await page.getByText('输入问题开始对话，AI 会参考你的笔记内容回答').waitFor();
    assert.equal(await page.locator('[data-conversation-id]').count(), 1);
    assert.equal(await page.locator('[data-conversation-title]').textContent(), '新对话');
    assert.match(await page.locator('.ant-select').first().textContent(), /本地模型 \(默认\)/);

    model.respond(openai.stream(['番茄炒蛋', '要**先炒蛋**', '。'], { delayMs: 400, holdBefore: 1 }));
    await ask('番茄炒蛋怎么做');
    // The question shows at once, the answer piece by piece with its cursor, the box locked.
    await page.locator('[data-role="user"]', { hasText: '番茄炒蛋怎么做' }).waitFor();
    await page.locator('[data-streamed-answer] [data-answer-cursor]').waitFor();
    assert.equal(await box().isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: '停止' }).count(), 1);
    model.release();
    await idle();

    await assistant().filter({ hasText: '番茄炒蛋要先炒蛋。' }).waitFor();
    assert.equal(await assistant().locator('.ai-markdown strong').textContent(), '先炒蛋');
    assert.equal(await page.locator('[data-streamed-answer]').count(), 0);
    assert.equal(await page.locator('[data-role="user"]').getByText('参考了 1 篇笔记').count(), 1);
    // The note went to the model as context; the first question named the conversation.
    assert.match(JSON.parse(model.requests.at(-1).body).messages[0].content, /再下番茄/);
    await page.locator('[data-conversation-id]', { hasText: '番茄炒蛋怎么做' }).waitFor();
  });

  it('stops an answer and keeps the part that came', async () => {
    await page.getByRole('switch', { name: '启用 RAG' }).click();
    model.respond(openai.stream(['第一段', '第二段'], { delayMs: 200, done: false, ending: 'hang' }));
    await ask('讲个长故事');
    await page.locator('[data-streamed-answer]', { hasText: '第一段第二段' }).waitFor();
    await page.getByRole('button', { name: '停止' }).click();
    await idle();
    await assistant().filter({ hasText: '第一段第二段' }).waitFor();
    assert.equal(await assistant().count(), 2);
    // Retrieval was off for this question: no references under it.
    assert.equal(await page.locator('[data-role="user"]', { hasText: '讲个长故事' }).getByText(/参考了/).count(), 0);

    // The next question streams normally after the stopped one.
    model.respond(openai.stream(['好的'], { delayMs: 100 }));
    await ask('继续');
    await idle();
    await assistant().filter({ hasText: '好的' }).waitFor();
  });

  it('shows HTML as text, empties unsafe addresses and loads no remote image', async () => {
    const before = model.requests.length;
    model.respond(
      openai.stream([`<b>粗体</b> [点我](javascript:alert(1)) ![远程图](${model.url}/pixel.png)`], { delayMs: 50 }),
    );
    await ask('给我一些格式');
    await idle();
    const answer = assistant().last();
    await answer.getByText('<b>粗体</b>').waitFor();
    assert.equal(await answer.locator('b, img').count(), 0);
    const link = answer.locator('a', { hasText: '点我' });
    assert.equal(await link.getAttribute('href'), null);
    const at = await page.evaluate(() => window.location.hash);
    await link.click();
    assert.equal(await page.evaluate(() => window.location.hash), at);
    assert.equal(await answer.getByText('[远程图]').count(), 1);
    assert.deepEqual(
      model.requests.slice(before).map((r) => r.url),
      ['/v1/chat/completions'],
    );
  });

  it('reports a failed request once and keeps the question', async () => {
    model.respond(errorResponse(401, '{"error":{"message":"invalid api key"}}'));
    await ask('这次会失败');
    await idle();
    // A one-line failure is a short notice, one with line breaks the error dialog: one of them, once.
    const shown = page.locator('.ant-message-notice, .ant-modal-confirm-error');
    await shown.first().waitFor();
    await page.waitForTimeout(500);
    assert.equal(await shown.count(), 1);
    assert.match(await shown.first().textContent(), /401|invalid api key/);
    const dialog = page.locator('.ant-modal-confirm-error');
    if (await dialog.count()) {
      assert.match(await dialog.textContent(), /AI 请求失败/);
      await dialog.locator('.ant-modal-confirm-btns button').click();
      await dialog.waitFor({ state: 'detached' });
    }
    await page.locator('[data-role="user"]', { hasText: '这次会失败' }).waitFor();
  });

  it('keeps what a broken answer brought, and a question refused before it was stored', async () => {
    const id = Number(await page.locator('[data-conversation-id]', { hasText: '番茄炒蛋怎么做' }).getAttribute('data-conversation-id'));
    model.respond(openai.stream(['断开前', '的部分'], { delayMs: 150, done: false, ending: 'cut' }));
    await ask('会断开的问题');
    await page.locator('[data-streamed-answer]', { hasText: '断开前' }).waitFor();
    await idle();
    await notices().filter({ hasText: 'AI 错误' }).first().waitFor();
    // The part shown is the stored answer to the stored question, marked as cut off.
    await assistant().last().filter({ hasText: '（回答不完整）' }).waitFor();
    const kept = (await call(page, 'listAiMessages', id)).slice(-2).map((m) => [m.role, m.content]);
    assert.deepEqual(kept, [['user', '会断开的问题'], ['assistant', '断开前的部分\n\n（回答不完整）']]);

    // Refused before it was kept: the question stays in view, and so does the part before it.
    model.respond(errorResponse(401, '{"error":{"message":"invalid api key"}}'));
    await ask('这个也会失败');
    await idle();
    await page.waitForTimeout(500);
    assert.equal((await call(page, 'listAiMessages', id)).at(-1).content, '断开前的部分\n\n（回答不完整）');
    const rows = await page.locator('[data-message-area] [data-role]').allInnerTexts();
    const shown = rows.slice(-3).map((t) => t.replace(/^(我|AI)\s*/, '').replace(/\s+/g, ' '));
    assert.deepEqual(shown, ['会断开的问题', '断开前的部分 （回答不完整）', '这个也会失败']);
    const dialog = page.locator('.ant-modal-confirm-error');
    if (await dialog.count()) {
      await dialog.locator('.ant-modal-confirm-btns button').click();
      await dialog.waitFor({ state: 'detached' });
    }
  });

  it('draws an answer in blocks: a finished block stays the same element up to the stored answer', async () => {
    model.respond(openai.stream(['第一块\n\n', '第二块', '继续', '\n\n第三块'], { delayMs: 300, holdBefore: 1 }));
    await ask('分几块回答');
    const firstBlock = page.locator('[data-streamed-answer] p', { hasText: '第一块' });
    await firstBlock.waitFor();
    await firstBlock.evaluate((el) => (el.dataset.benchMark = 'kept'));
    model.release();
    await idle();
    await assistant().filter({ hasText: '第三块' }).waitFor();
    assert.equal(await page.locator('[data-streamed-answer]').count(), 0);
    assert.deepEqual(await assistant().last().locator('p').allInnerTexts(), ['第一块', '第二块继续', '第三块']);
    assert.equal(await assistant().last().locator('p[data-bench-mark="kept"]').count(), 1);
  });

  it('draws a long answer in parts that lay out as its blocks in one piece, narrow or as wide as a bubble may be', async () => {
    const kinds = [
      (i) => `## 第 ${i} 节`,
      (i) => `第 ${i} 段讲**番茄炒蛋**和 \`heat(${i})\`，[链接](https://example.com/${i})。`,
      (i) => `- 一 ${i}\n- 二\n  - 三`,
      (i) => '```js\nconst x = ' + i + ';\n\nreturn x;\n```',
      (i) => `> 引用 ${i}`,
      () => '---',
      (i) => `### 小节 ${i}\n短段落 ${i}`,
    ];
    const long = (i) => `第 ${i} 段很长：${'先炒蛋，再下番茄，最后加盐。Stir until the juice thickens. '.repeat(6)}`;
    for (const wide of [false, true]) {
      const list = wide ? [...kinds, long] : kinds;
      const text = Array.from({ length: 300 }, (_, i) => list[i % list.length](i)).join('\n\n');
      const pieces = [];
      for (let i = 0; i < text.length; i += 700) pieces.push(text.slice(i, i + 700));
      model.respond(openai.stream(pieces));
      await ask(wide ? '一个很宽的长回答' : '一个很长的回答');
      await idle();
      await assistant().last().filter({ hasText: '短段落 286' }).waitFor();
      // Parts far from the view wait as text; scrolled through, every part is drawn.
      assert.ok((await assistant().last().locator('[data-answer-pending]').count()) > 0);
      await page.evaluate(async () => {
        const area = document.querySelector('[data-message-area]');
        while (area.scrollTop > 0) {
          area.scrollTop -= 400;
          await new Promise((done) => setTimeout(done, 30));
        }
      });
      await page.waitForFunction(() => ![...document.querySelectorAll('.ai-markdown')].at(-1).querySelector('[data-answer-pending]'));
      const differences = await page.evaluate(() => {
        const answer = [...document.querySelectorAll('.ai-markdown')].at(-1);
        const bubble = answer.parentElement;
        // Every box of the answer, from the bubble's corner, and the bubble's size.
        const boxes = (elements) => {
          const b = bubble.getBoundingClientRect();
          return [
            `bubble ${b.width}×${b.height}`,
            ...elements.map((el) => {
              const r = el.getBoundingClientRect();
              return `${el.tagName} ${[r.top - b.top, r.left - b.left, r.width, r.height].map((v) => v.toFixed(2))}`;
            }),
          ];
        };
        const drawn = boxes([...answer.querySelectorAll('[data-answer-chunk] *')]);
        // In its place, the same blocks as children of one answer element, as drawn before parts.
        const flat = answer.cloneNode(true);
        flat.style.width = '';
        for (const block of [...flat.querySelectorAll('[data-answer-chunk] > *')]) flat.appendChild(block);
        for (const section of [...flat.querySelectorAll('[data-answer-section]')]) section.remove();
        answer.style.display = 'none';
        bubble.insertBefore(flat, answer);
        const whole = boxes([...flat.querySelectorAll('*')]);
        flat.remove();
        answer.style.display = '';
        const out = drawn.length === whole.length ? [] : [`${drawn.length} boxes against ${whole.length}`];
        drawn.forEach((box, i) => box !== whole[i] && out.push(`${i}: ${box} against ${whole[i]}`));
        return out.slice(0, 5);
      });
      assert.deepEqual(differences, []);
      const bubble = await assistant().last().locator('.ai-markdown').evaluate((el) => [el.parentElement.getBoundingClientRect().width, el.closest('[data-role]').getBoundingClientRect().width]);
      assert.equal(bubble[0] >= bubble[1] * 0.75 - 1, wide, `bubble ${bubble[0]} in a row of ${bubble[1]}`);
    }
  });

  it('stops the answering conversation from another one, and deletes a conversation while it answers', async () => {
    const entry = (title) => page.locator('[data-conversation-id]', { hasText: title });
    await page.getByRole('button', { name: '新对话', exact: true }).click();
    await page.getByText('输入问题开始对话，AI 会参考你的笔记内容回答').waitFor();
    model.respond(openai.stream(['甲段', '乙段'], { delayMs: 200, done: false, ending: 'hang' }));
    await ask('另一个长故事');
    await page.locator('[data-streamed-answer]', { hasText: '甲段乙段' }).waitFor();
    const answering = model.requests.at(-1);

    // Another conversation shown: the answer is not drawn there, and "停止" still stops it.
    await entry('番茄炒蛋怎么做').click();
    await assistant().filter({ hasText: '番茄炒蛋要先炒蛋。' }).waitFor();
    assert.equal(await page.locator('[data-streamed-answer]').count(), 0);
    assert.equal(await page.getByText('甲段乙段').count(), 0);
    await page.getByRole('button', { name: '停止' }).click();
    await idle();
    await model.waitUntil(() => answering.closed, 'close of the stopped stream');
    assert.equal(await page.getByText('甲段乙段').count(), 0);
    await entry('另一个长故事').click();
    await assistant().filter({ hasText: '甲段乙段' }).waitFor();

    // Deleting it while it answers stops the answer first; nothing fails.
    model.respond(openai.stream(['又一段'], { delayMs: 200, done: false, ending: 'hang' }));
    await ask('再讲一个');
    await page.locator('[data-streamed-answer]', { hasText: '又一段' }).waitFor();
    const conversationsBefore = (await call(page, 'listAiConversations')).length;
    await entry('另一个长故事').hover();
    await entry('另一个长故事').getByRole('button', { name: '对话操作' }).click();
    await page.getByRole('menuitem', { name: '删除' }).click();
    await page.getByText('选择或创建一个对话开始 AI 问答').waitFor();
    await entry('另一个长故事').waitFor({ state: 'detached' });
    await model.waitUntil(() => model.requests.at(-1).closed, 'close of the deleted conversation\'s stream');
    await page.waitForTimeout(500);
    assert.equal(await notices().filter({ hasText: /失败|错误/ }).count(), 0);
    assert.equal((await call(page, 'listAiConversations')).length, conversationsBefore - 1);
    await entry('番茄炒蛋怎么做').click();
    await box().waitFor();
  });

  it('stops an answer left running when the page was left, and sends nothing later', async () => {
    const entry = (title) => page.locator('[data-conversation-id]', { hasText: title });
    await page.getByRole('button', { name: '新对话', exact: true }).click();
    await page.getByText('输入问题开始对话，AI 会参考你的笔记内容回答').waitFor();
    model.respond(openai.stream(['丙段'], { delayMs: 100, done: false, ending: 'hang' }));
    await ask('离开前的问题');
    await page.locator('[data-streamed-answer]', { hasText: '丙段' }).waitFor();
    const left = model.requests.at(-1);
    const sent = model.requests.length;

    await page.getByRole('menuitem', { name: '笔记', exact: true }).click();
    await page.locator('[data-page="AiChatPage"]').waitFor({ state: 'detached' });
    await page.getByRole('menuitem', { name: 'AI 问答' }).click();
    await page.locator('[data-page="AiChatPage"]').waitFor();
    // Another conversation: the answer left running still shows as running there and is stopped.
    await page.getByRole('button', { name: '新对话', exact: true }).click();
    await page.getByText('输入问题开始对话，AI 会参考你的笔记内容回答').waitFor();
    assert.equal(await box().isDisabled(), true);
    await page.getByRole('button', { name: '停止' }).click();
    await model.waitUntil(() => left.closed, 'close of the stream left running');
    await idle();
    assert.equal(await box().isDisabled(), false);
    assert.equal(model.requests.length, sent);

    // The question asked now goes at once and is answered; nothing of the earlier one comes after.
    model.respond(openai.stream(['丁段'], { delayMs: 50 }));
    await ask('回来后的问题');
    await idle();
    await assistant().filter({ hasText: '丁段' }).waitFor();
    assert.equal(model.requests.length, sent + 1);
    assert.match(model.requests.at(-1).body, /回来后的问题/);
    await page.waitForTimeout(300);
    assert.equal(await notices().filter({ hasText: /失败|错误/ }).count(), 0);
    await entry('离开前的问题').click();
    await assistant().filter({ hasText: '丙段' }).waitFor();
    for (const title of ['离开前的问题', '回来后的问题']) {
      await entry(title).hover();
      await entry(title).getByRole('button', { name: '对话操作' }).click();
      await page.getByRole('menuitem', { name: '删除' }).click();
      await entry(title).waitFor({ state: 'detached' });
    }
  });

  it('deletes the open conversation from its menu', async () => {
    const entry = page.locator('[data-conversation-id]').first();
    await entry.hover();
    await entry.getByRole('button', { name: '对话操作' }).click();
    await page.getByRole('menuitem', { name: '删除' }).click();
    await page.getByText('选择或创建一个对话开始 AI 问答').waitFor();
    await page.getByText('暂无对话').waitFor();
    assert.deepEqual(await call(page, 'listAiConversations'), []);
  });
});
