// A note an open tab or link names that the library no longer holds (an import or a pull
// replaced the library under it).

/** The text "get_note" rejects with when the library holds no note of the id. */
export const noteIsGone = (text: string) => /^未找到: 笔记 \d+ 不存在/.test(text);

/** What the page says of such a note, instead of that error. */
export const NOTE_GONE_TEXT = '此笔记已不在当前笔记库中';
