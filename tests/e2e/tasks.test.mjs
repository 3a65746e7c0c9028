// The tasks page in a real browser against serve mode: a task made in the editor dialog with a
// note link, a folder link from the scripted folder chooser and a reminder, then edited, moved on
// the board and the calendar, completed and deleted, each by clicks, keys and drags.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, openSession, tempDir } from './harness.mjs';

function localDay(offsetDays = 0) {
  const d = new Date();
  d.setDate(d.getDate() + offsetDays);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

describe('the tasks page', () => {
  const folder = join(tempDir('task-links'), '项目资料');
  mkdirSync(folder);
  let session;
  let page;
  let noteId;

  const dialog = () => page.locator('.ant-modal').filter({ has: page.locator('[data-task-editor]') });
  const onlyTask = async () => {
    const list = await call(page, 'listTasks', {});
    assert.equal(list.length, 1);
    return list[0];
  };
  const row = () => page.locator('[data-task-id]').first();

  before(async () => {
    session = await openSession('tasks', { env: { LOREWELL_DIALOG_ANSWERS: JSON.stringify([folder]) } });
    ({ page } = session);
    await page.setViewportSize({ width: 1280, height: 860 });
    noteId = (await call(page, 'createNote', { title: '周报模板', content: '本周完成…', folder_id: null })).id;
    await page.getByRole('menuitem', { name: /待办/ }).click();
    await page.getByText('还没有任务，点右上「新建任务」开始吧').waitFor();
  });

  after(() => session?.close());

  it('creates a task with a note link, a folder link and a reminder', async () => {
    await page.getByRole('button', { name: '新建任务' }).click();
    await dialog().getByText('新建任务').waitFor();
    await page.getByPlaceholder('做什么？').fill('写周报');
    await dialog().getByRole('button', { name: '明天' }).click();
    await dialog().locator('.ant-select').first().click();
    await page.locator('.ant-select-item-option[title="提前 15 分钟"]').click();
    await dialog().locator('[data-reminder-preview]').getByText('明天 08:45').waitFor();
    await dialog().getByText('全天基准 09:00（可在设置中修改）', { exact: false }).waitFor();

    await dialog().getByRole('button', { name: '添加关联' }).click();
    await page.locator('.ant-dropdown-menu:visible').getByRole('menuitem', { name: '笔记', exact: true }).click();
    await page.locator(`[data-note-option="${noteId}"]`).click();
    await dialog().locator('[data-link-kind="note"]', { hasText: '周报模板' }).waitFor();
    // Leaving the picker hides it and brings the button back.
    await dialog().getByText('描述（可选）').click();
    await dialog().getByRole('button', { name: '添加关联' }).click();
    await page.locator('.ant-dropdown-menu:visible').getByRole('menuitem', { name: '本地目录' }).click();
    await dialog().locator('[data-link-kind="path"]', { hasText: '项目资料' }).waitFor();

    await dialog().getByRole('button', { name: '保存' }).click();
    await page.getByText('已创建').waitFor();
    await dialog().waitFor({ state: 'detached' });

    const t = await onlyTask();
    assert.equal(t.title, '写周报');
    assert.equal(t.due_date, localDay(1));
    assert.equal(t.remind_before_minutes, 15);
    assert.deepEqual(
      t.links.map((l) => [l.kind, l.target, l.label]),
      [
        ['note', String(noteId), '周报模板'],
        ['path', folder, '项目资料'],
      ],
    );
    const upcoming = page.locator('[data-task-section="upcoming"]');
    await upcoming.getByText('写周报').waitFor();
    assert.equal(await upcoming.locator('[data-due-badge]').textContent(), '明天');
    assert.match(await page.locator('[data-task-counts]').textContent(), /1 条未完成 · 0 条紧急/);
  });

  it('edits the task: a new title and a time of day', async () => {
    await row().hover();
    await row().getByRole('button', { name: '编辑' }).click();
    await dialog().getByText('编辑任务').waitFor();
    const title = page.getByPlaceholder('做什么？');
    assert.equal(await title.inputValue(), '写周报');
    await title.fill('写周报终稿');
    await dialog().getByText('全天', { exact: true }).click();
    await dialog().locator('[data-time-picker]').waitFor();
    await title.press('Enter');
    await page.getByText('已保存').waitFor();
    await dialog().waitFor({ state: 'detached' });
    const t = await onlyTask();
    assert.equal(t.title, '写周报终稿');
    assert.equal(t.due_date, `${localDay(1)} 09:00:00`);
    assert.equal(t.links.length, 2);
    assert.equal(await page.locator('[data-due-badge]').textContent(), '明天 09:00');
  });

  it('a note link opens the note', async () => {
    await row().locator('[data-task-link="note"]').click();
    await page.waitForFunction((id) => window.location.hash === `#/notes/${id}`, noteId);
    await page.getByRole('menuitem', { name: /待办/ }).click();
    await row().waitFor();
  });

  it('moves the task to another priority on the board and another day on the calendar', async () => {
    await page.getByText('看板', { exact: true }).click();
    const card = page.locator('[data-task-card]');
    await page.locator('[data-kanban-column="1"]').locator('[data-task-card]').waitFor();
    await card.dragTo(page.locator('[data-kanban-column="0"]'));
    await page.locator('[data-kanban-column="0"]').locator('[data-task-card]').waitFor();
    assert.equal((await onlyTask()).priority, 0);

    // Tall enough for the grid and the box below it: a drag does not scroll the page.
    await page.setViewportSize({ width: 1280, height: 1400 });
    await page.getByText('日历', { exact: true }).click();
    const chip = page.locator('[data-calendar-task]');
    await chip.waitFor();
    const target = localDay(0);
    await chip.dragTo(page.locator(`[data-day="${target}"]`));
    await page.locator(`[data-day="${target}"] [data-calendar-task]`).waitFor();
    assert.equal((await onlyTask()).due_date, `${target} 09:00:00`);

    await page.locator('[data-calendar-task]').dragTo(page.locator('[data-unscheduled]'));
    await page.locator('[data-unscheduled] [data-calendar-task]').waitFor();
    assert.equal((await onlyTask()).due_date, null);
    await page.getByText('列表', { exact: true }).click();
    await page.locator('[data-task-section="none"]').waitFor();
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  it('completes, reopens and deletes the task', async () => {
    await row().getByRole('button', { name: '标记为已完成' }).click();
    await page.getByText('还没有任务，点右上「新建任务」开始吧').waitFor();
    await page.getByText('已完成', { exact: true }).click();
    const done = page.locator('[data-task-section="done"]');
    await done.getByText('写周报终稿').waitFor();
    assert.equal((await onlyTask()).status, 1);
    assert.match(await page.locator('[data-task-counts]').textContent(), /0 条未完成/);

    await row().hover();
    await row().getByRole('button', { name: '删除' }).click();
    await page.getByText('确定删除？').waitFor();
    await page.locator('.ant-popconfirm').getByRole('button', { name: '删除' }).click();
    await page.getByText('已删除').waitFor();
    await page.getByText('暂无已完成任务').waitFor();
    assert.deepEqual(await call(page, 'listTasks', {}), []);
  });
});
