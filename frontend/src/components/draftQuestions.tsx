// The two questions about a draft that meets a stored note it does not match: a draft left by an
// earlier run, and a save from an older version than the stored one.

import { Button, Modal } from 'antd';
import type { ReactNode } from 'react';
import type { NoteBase } from '../api/commands';
import { lineDiff } from '../utils/lineDiff';

function Diff({ before, after }: { before: NoteBase; after: NoteBase }) {
  const lines = lineDiff(before.content, after.content);
  return (
    <div>
      {before.title !== after.title ? (
        <div style={{ marginBottom: 8 }} data-title-change>
          标题：<del>{before.title}</del> → <ins>{after.title}</ins>
        </div>
      ) : null}
      <pre
        style={{ maxHeight: 280, overflow: 'auto', fontSize: 12, margin: 0, padding: 8, borderRadius: 4, background: 'rgba(127,127,127,0.08)', whiteSpace: 'pre-wrap' }}
        data-draft-diff>
        {lines.map((l, i) => (
          <div
            key={i}
            data-diff={l.kind}
            style={l.kind === 'same' ? { opacity: 0.6 } : { background: l.kind === 'added' ? 'rgba(82,196,26,0.18)' : 'rgba(255,77,79,0.18)' }}>
            {(l.kind === 'same' ? '  ' : l.kind === 'added' ? '+ ' : '- ') + l.text}
          </div>
        ))}
      </pre>
    </div>
  );
}

function ask<A extends string>(
  title: string,
  content: ReactNode,
  choices: [A, string, 'primary' | 'danger' | 'default'][],
  onClose: A,
  marker: string,
  signal?: AbortSignal,
  onAbort?: A,
) {
  return new Promise<A>((resolve) => {
    let answered = false;
    const answer = (a: A) => {
      if (answered) return;
      answered = true;
      dialog.destroy();
      resolve(a);
    };
    // The page that asked went away before the answer.
    signal?.addEventListener('abort', () => answer(onAbort ?? onClose), { once: true });
    const dialog = Modal.confirm({
      title,
      content,
      width: 640,
      closable: true,
      maskClosable: false,
      onCancel: () => answer(onClose),
      footer: () => (
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 12 }} {...{ [marker]: '' }}>
          {choices.map(([value, label, look]) => (
            <Button key={value} type={look === 'primary' ? 'primary' : 'default'} danger={look === 'danger'} onClick={() => answer(value)}>
              {label}
            </Button>
          ))}
        </div>
      ),
    });
  });
}

/**
 * A draft from an earlier run differs from the stored note: bring it back or throw it away.
 * 'later' when `signal` aborts first (the page that asked is gone): the draft is to be offered again.
 */
export function askRestoreDraft(what: string, stored: NoteBase, draft: NoteBase, signal?: AbortSignal): Promise<'restore' | 'discard' | 'later'> {
  return ask<'restore' | 'discard' | 'later'>(
    `${what}有未保存的内容`,
    <div>
      <p>上次未保存的内容与已保存的版本不同（- 已保存，+ 未保存）：</p>
      <Diff before={stored} after={draft} />
    </div>,
    [
      ['discard', '丢弃', 'danger'],
      ['restore', '恢复未保存的内容', 'primary'],
    ],
    // Closing the question keeps the draft for the next time.
    'restore',
    'data-restore-question',
    signal,
    'later',
  );
}

export type ConflictAnswer = 'mine' | 'theirs' | 'copy' | 'cancel';

/** The note was saved elsewhere since this edit began. */
export function askConflict(what: string, theirs: NoteBase, mine: NoteBase): Promise<ConflictAnswer> {
  return ask<ConflictAnswer>(
    `${what}已在别处修改`,
    <div>
      <p>打开之后，这篇笔记在别处（另一个窗口或页面）保存过。两个版本的不同（- 已保存的，+ 我的）：</p>
      <Diff before={theirs} after={mine} />
    </div>,
    [
      ['cancel', '取消', 'default'],
      ['copy', '另存为新笔记', 'default'],
      ['theirs', '保留已保存的', 'danger'],
      ['mine', '保留我的', 'primary'],
    ],
    'cancel',
    'data-conflict-question',
  );
}
