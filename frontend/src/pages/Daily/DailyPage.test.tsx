import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { message, Modal } from 'antd';
import type { Note } from '../../api/types';
import { useTransport } from '../../bridge';
import { FakeShell, Reject, settle } from '../../test/fakeShell';
import { noteRecord } from '../../test/records';
import { renderWithRouter } from '../../test/renderWithRouter';
import '../../editor/testUtils';
import { shiftDay, shownDate, todayText } from './dailyDates';
import { DailyPage } from './DailyPage';
import { dayDraftKey, peekDraft } from '../../stores/draftStore';

let shell: FakeShell;
let daily: Map<string, Note>;
let nextId: number;

function dailyNote(date: string, title: string, content: string): Note {
  const at = `${date} 09:00:00`;
  return noteRecord({ id: nextId++, title, content, is_daily: true, daily_date: date, created_at: at, updated_at: at });
}

const today = todayText();
const yesterday = shiftDay(today, -1);

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  nextId = 1;
  daily = new Map();
  shell
    .on('get_daily', (a) => daily.get(a.date as string) ?? null)
    .on('list_daily_dates', () => [...daily.keys()].sort().reverse())
    .on('get_or_create_daily', (a) => {
      const date = a.date as string;
      if (!daily.has(date)) daily.set(date, dailyNote(date, `${date} 的日记`, ''));
      return daily.get(date);
    })
    .on('update_note', (a) => {
      const note = [...daily.values()].find((n) => n.id === a.id)!;
      Object.assign(note, a.input);
      return note;
    });
});

afterEach(() => {
  message.destroy();
  Modal.destroyAll();
});

const shownDay = () => document.querySelector<HTMLElement>('[data-daily]')?.dataset.daily;
const titleField = () => screen.queryByPlaceholderText('日记标题') as HTMLInputElement | null;
const ready = () => waitFor(() => expect(titleField()).not.toBeNull());
const editor = () => (document.querySelector('.ProseMirror') as unknown as { editor: Editor }).editor;
const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);

function button(name: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll('button')].find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent ?? '').replace(/\s+/g, '') === name,
  );
}
const click = (name: string) => fireEvent.click(button(name)!);

async function mount() {
  const view = renderWithRouter(<DailyPage />, '/daily');
  await ready();
  return view;
}

const choose = (answer: string) =>
  fireEvent.click(
    [...document.querySelectorAll('[data-unsaved-question] button')].find((b) => b.textContent?.replace(/\s+/g, '') === answer)!,
  );

function type(text: string) {
  act(() => {
    editor().commands.setTextSelection(editor().state.doc.content.size - 1);
    editor().commands.insertContent({ type: 'text', text });
  });
}

describe('opening on today', () => {
  it('a day without a note shows a proposed title, an empty editor, "已保存" and an enabled save', async () => {
    await mount();
    expect(sent('get_daily')).toEqual([{ date: today }]);
    const now = new Date();
    expect(sent('list_daily_dates')).toEqual([{ year: now.getFullYear(), month: now.getMonth() + 1 }]);
    expect(screen.getByText(shownDate(today))).toBeTruthy();
    expect(titleField()!.value).toBe(`${today} 的日记`);
    expect(editor().state.doc.textContent).toBe('');
    // Nothing is typed yet, though nothing of this day is stored either.
    expect(screen.getByText('已保存')).toBeTruthy();
    expect(button('保存')!.disabled).toBe(false);
    expect(button('后一天')!.disabled).toBe(true);
    expect(button('今天')).toBeUndefined();
  });

  it('a day without a note, typed in and undone back to empty, has nothing unsaved and no draft', async () => {
    await mount();
    type('x');
    expect(screen.getByText('未保存')).toBeTruthy();
    expect(peekDraft(dayDraftKey(today))?.content).toBe('x');
    act(() => {
      editor().commands.undo();
    });
    expect(editor().state.doc.textContent).toBe('');
    expect(screen.getByText('已保存')).toBeTruthy();
    expect(peekDraft(dayDraftKey(today))).toBeUndefined();
  });

  it('saving a day without a note creates it, then writes title and content only', async () => {
    await mount();
    type('今天的事');
    expect(screen.getByText('未保存')).toBeTruthy();
    click('保存');
    await screen.findByText('保存成功');
    expect(sent('get_or_create_daily')).toEqual([{ date: today }]);
    expect(sent('update_note')).toEqual([
      { id: 1, input: { title: `${today} 的日记`, content: '今天的事' }, base: { title: `${today} 的日记`, content: '' } },
    ]);
    expect(screen.getByText('已保存')).toBeTruthy();
    // The note exists now: nothing changed means nothing to save.
    expect(button('保存')!.disabled).toBe(true);
    type('!');
    click('保存');
    await waitFor(() => expect(shell.calls('update_note')).toHaveLength(2));
    expect(shell.calls('get_or_create_daily')).toHaveLength(1);
  });

  it('Ctrl+S saves as the button does', async () => {
    await mount();
    type('按键保存');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await screen.findByText('保存成功');
    expect(sent('update_note')).toEqual([
      { id: 1, input: { title: `${today} 的日记`, content: '按键保存' }, base: { title: `${today} 的日记`, content: '' } },
    ]);
    expect(screen.getByText('已保存')).toBeTruthy();
  });

  it('a failed save shows its text and keeps the changes unsaved', async () => {
    shell.on('update_note', () => {
      throw new Reject('数据库错误: disk full');
    });
    await mount();
    type('x');
    click('保存');
    expect(await screen.findByText('数据库错误: disk full')).toBeTruthy();
    expect(screen.getByText('未保存')).toBeTruthy();
  });
});

describe('moving between days', () => {
  it('the day before loads its note; both "后一天" and "今天" are then offered', async () => {
    daily.set(yesterday, dailyNote(yesterday, '昨天', '昨天写的'));
    await mount();
    click('前一天');
    await waitFor(() => expect(titleField()?.value).toBe('昨天'));
    expect(shownDay()).toBe(yesterday);
    expect(editor().state.doc.textContent).toBe('昨天写的');
    expect(button('后一天')!.disabled).toBe(false);
    click('今天');
    await waitFor(() => expect(titleField()?.value).toBe(`${today} 的日记`));
  });

  it.each([
    { press: '前一天', answer: '取消', moves: false, saved: false },
    { press: '前一天', answer: '不保存', moves: true, saved: false },
    { press: '前一天', answer: '保存', moves: true, saved: true },
    { press: '今天', answer: '取消', moves: false, saved: false },
    { press: '今天', answer: '保存', moves: true, saved: true },
  ])('with unsaved changes, $press asks; "$answer"', async ({ press, answer, moves, saved }) => {
    daily.set(yesterday, dailyNote(yesterday, '昨天', '昨天写的'));
    await mount();
    if (press === '今天') {
      click('前一天');
      await waitFor(() => expect(titleField()?.value).toBe('昨天'));
    }
    const from = shownDay();
    fireEvent.change(titleField()!, { target: { value: '改了' } });
    click(press);
    await screen.findAllByText(`${shownDate(from!)}的日记有未保存的更改`);
    expect(shownDay()).toBe(from);
    choose(answer);
    await settle();
    if (moves) await waitFor(() => expect(shownDay()).not.toBe(from));
    else {
      expect(shownDay()).toBe(from);
      expect(titleField()!.value).toBe('改了');
    }
    expect(sent('update_note').map((a) => (a.input as { title: string }).title)).toEqual(saved ? ['改了'] : []);
  });

  it('only the shown day’s answer fills the fields when quick steps answer out of order', async () => {
    const before = shiftDay(today, -2);
    daily.set(yesterday, dailyNote(yesterday, '昨天', 'Y'));
    daily.set(before, dailyNote(before, '前天', 'B'));
    await mount();
    shell.autoReply = false;
    click('前一天');
    click('前一天');
    await settle();
    const gets = shell.calls().filter((c) => c.cmd === 'get_daily' && c.args.date !== today);
    expect(gets.map((c) => c.args.date)).toEqual([yesterday, before]);
    shell.flushReversed();
    shell.autoReply = true;
    await waitFor(() => expect(titleField()?.value).toBe('前天'));
    await settle();
    expect(shownDay()).toBe(before);
    expect(editor().state.doc.textContent).toBe('B');
  });

  it('after a failed load nothing can be written, so no day gets another day’s text', async () => {
    daily.set(today, dailyNote(today, '今天', '今天的内容'));
    shell.on('get_daily', (a) => {
      if (a.date === yesterday) throw new Reject('参数无效: 日期格式错误');
      return daily.get(a.date as string) ?? null;
    });
    await mount();
    click('前一天');
    expect(await screen.findByText('参数无效: 日期格式错误')).toBeTruthy();
    await ready();
    expect(shownDay()).toBe(yesterday);
    expect(button('保存')!.disabled).toBe(true);
    expect(titleField()!.disabled).toBe(true);
    expect(document.querySelector('[inert]')).not.toBeNull();
    expect(shell.calls('update_note')).toHaveLength(0);
    expect(shell.calls('get_or_create_daily')).toHaveLength(0);
  });
});

describe('going to another page', () => {
  it.each([
    { answer: '取消', leaves: false, saved: false },
    { answer: '不保存', leaves: true, saved: false },
    { answer: '保存', leaves: true, saved: true },
  ])('with unsaved changes asks first; "$answer"', async ({ answer, leaves, saved }) => {
    const { router } = await mount();
    type('没存的');
    act(() => void router.navigate('/notes'));
    await screen.findAllByText(`${shownDate(today)}的日记有未保存的更改`);
    expect(router.state.location.pathname).toBe('/daily');
    choose(answer);
    await waitFor(() => expect(router.state.location.pathname).toBe(leaves ? '/notes' : '/daily'));
    expect(sent('update_note').map((a) => (a.input as { content: string }).content)).toEqual(saved ? ['没存的'] : []);
    if (!leaves) expect(editor().state.doc.textContent).toBe('没存的');
  });

  it('a failed save stays on the page with the text', async () => {
    shell.on('update_note', () => {
      throw new Reject('数据库错误: disk full');
    });
    const { router } = await mount();
    type('留着');
    act(() => void router.navigate('/tags'));
    await screen.findAllByText(`${shownDate(today)}的日记有未保存的更改`);
    choose('保存');
    expect(await screen.findByText('数据库错误: disk full')).toBeTruthy();
    await settle();
    expect(router.state.location.pathname).toBe('/daily');
    expect(editor().state.doc.textContent).toBe('留着');
  });

  it('asks only on leaving the page, and only while something is unsaved', async () => {
    const { router } = await mount();
    type('写了');
    act(() => void router.navigate('/daily?x=1'));
    await waitFor(() => expect(router.state.location.search).toBe('?x=1'));
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await screen.findByText('保存成功');
    act(() => void router.navigate('/notes'));
    await waitFor(() => expect(router.state.location.pathname).toBe('/notes'));
    expect(document.querySelector('[data-unsaved-question]')).toBeNull();
  });
});

describe('recent days', () => {
  it('lists the month’s other days, newest first, at most ten; a click goes there', async () => {
    const days = Array.from({ length: 12 }, (_, i) => `2024-05-${String(i + 1).padStart(2, '0')}`);
    shell.on('list_daily_dates', () => [today, ...[...days].reverse()]);
    await mount();
    await screen.findByText('最近日记');
    const rows = [...document.querySelectorAll<HTMLElement>('[data-day]')].map((r) => r.dataset.day);
    expect(rows).toEqual([...days].reverse().slice(0, 10));
    expect(rows).not.toContain(today);
    fireEvent.click(document.querySelector('[data-day="2024-05-12"]')!);
    await waitFor(() => expect(shownDay()).toBe('2024-05-12'));
  });

  it.each([
    { name: 'only the shown day says so', dates: () => [today], text: '暂无其他日记', section: true },
    { name: 'none hides the section', dates: () => [], text: null, section: false },
  ])('$name', async ({ dates, text, section }) => {
    shell.on('list_daily_dates', dates);
    await mount();
    await settle();
    expect(document.querySelector('[data-recent-days]') !== null).toBe(section);
    if (text) expect(screen.getByText(text)).toBeTruthy();
  });
});
