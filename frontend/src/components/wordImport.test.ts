import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useTransport } from '../bridge';
import { FakeShell, Reject } from '../test/fakeShell';
import { DOC_PLACEHOLDER_HTML, fileStem, importWordFiles, isOldWordFile } from './wordImport';

// The converter's output is set per test; the real converter runs in the browser tests on a
// document they make.
const converted = vi.hoisted(() => ({ value: '', messages: [] as { type: string; message: string }[], input: null as unknown }));
vi.mock('mammoth', () => ({
  default: {
    convertToHtml: async (input: unknown) => {
      converted.input = input;
      return { value: converted.value, messages: converted.messages };
    },
    images: { imgElement: (f: unknown) => f },
  },
}));

let shell: FakeShell;
let nextId: number;
let notes: Map<number, { id: number; title: string; content: string; folder_id: number | null }>;

const sent = (cmd: string) => shell.calls(cmd).map((c) => c.args);
const commandsInOrder = () => shell.calls().map((c) => c.cmd);

beforeEach(() => {
  shell = new FakeShell();
  useTransport(shell);
  nextId = 1;
  notes = new Map();
  converted.value = '<p>正文</p>';
  converted.messages = [];
  shell
    .on('read_file_as_base64', () => btoa('PK fake docx'))
    .on('convert_doc_to_docx_base64', () => btoa('PK converted'))
    .on('create_note', (a) => {
      const input = a.input as { title: string; content: string; folder_id: number | null };
      const note = { id: nextId++, ...input };
      notes.set(note.id, note);
      return note;
    })
    .on('update_note', (a) => {
      const note = { id: a.id as number, ...(a.input as { title: string; content: string; folder_id: number | null }) };
      notes.set(note.id, note);
      return note;
    })
    .on('save_note_image', (a) => `/data/lw_assets/images/${a.noteId}/${a.fileName}`)
    .on('attach_source_file', () => null)
    .on('get_note', (a) => notes.get(a.id as number));
});

describe('file names', () => {
  it.each([
    ['C:\\文档\\周报.docx', '周报'],
    ['/home/u/a.b.docx', 'a.b'],
    ['/home/u/.doc', '.doc'],
    ['/home/u/dir/', '未命名'],
    ['plain', 'plain'],
  ])('%s gives the title %j', (path, title) => {
    expect(fileStem(path)).toBe(title);
  });

  it.each([
    ['a.doc', true],
    ['A.DOC', true],
    ['a.docx', false],
    ['a.DOCX', false],
  ])('%s is an old Word file: %s', (path, old) => {
    expect(isOldWordFile(path)).toBe(old);
  });
});

describe('importing Word files', () => {
  it('a document without pictures is created, its source kept, and read back without an update', async () => {
    const rows = await importWordFiles(['/docs/计划.docx'], 7);
    expect(rows).toEqual([{ sourcePath: '/docs/计划.docx', noteId: 1, title: '计划', error: null, warnings: [] }]);
    expect(commandsInOrder()).toEqual(['read_file_as_base64', 'create_note', 'attach_source_file', 'get_note']);
    // Stored as the Markdown of the rich text, not as HTML.
    expect(sent('create_note')[0]).toEqual({ input: { title: '计划', content: '正文', folder_id: 7 } });
    expect(sent('attach_source_file')[0]).toEqual({ noteId: 1, sourcePath: '/docs/计划.docx', fileType: 'docx' });
    // The bytes reach the converter decoded.
    const { arrayBuffer } = converted.input as { arrayBuffer: ArrayBuffer };
    expect(new TextDecoder().decode(arrayBuffer)).toBe('PK fake docx');
  });

  it('an empty document becomes an empty note; converter warnings and errors are kept, other messages not', async () => {
    converted.value = '';
    converted.messages = [
      { type: 'warning', message: 'Unrecognised paragraph style' },
      { type: 'info', message: 'dropped' },
      { type: 'error', message: 'broken image' },
    ];
    const [row] = await importWordFiles(['e.docx']);
    expect(notes.get(1)!.content).toBe('');
    expect(row.warnings).toEqual(['Unrecognised paragraph style', 'broken image']);
  });

  it('pictures are stored one by one, numbered from 0, and point to their own files', async () => {
    const png = 'iVBORw0KGgo=';
    converted.value =
      `<p><img src="data:image/png;base64,${png}" /></p>` +
      `<p><img alt="图 2" src="data:image/svg+xml;base64,PHN2Zy8+" /></p>` +
      `<p><img src="data:image/png;base64,${png}" /></p>`;
    await importWordFiles(['pics.docx']);
    const stored = sent('save_note_image');
    expect(stored.map((s) => (s.fileName as string).replace(/^word-\d+-/, ''))).toEqual(['0.png', '1.svg', '2.png']);
    expect(stored.map((s) => s.base64Data)).toEqual([png, 'PHN2Zy8+', png]);
    const content = notes.get(1)!.content;
    const srcs = [...content.matchAll(/src="([^"]+)"/g)].map((m) => decodeURIComponent(m[1]));
    expect(srcs).toEqual(stored.map((s) => `/asset//data/lw_assets/images/1/${s.fileName}`));
    expect(content).toMatch(/<img [^>]*alt="图 2"/);
    expect(commandsInOrder().slice(-3)).toEqual(['update_note', 'attach_source_file', 'get_note']);
  });

  it('a picture that cannot be stored keeps its data address and the import goes on', async () => {
    converted.value = '<img src="data:image/png;base64,AAAA"><img src="data:image/gif;base64,BBBB">';
    let calls = 0;
    shell.on('save_note_image', (a) => {
      if (calls++ === 0) throw new Reject('磁盘已满');
      return `/d/${a.fileName}`;
    });
    const [row] = await importWordFiles(['x.docx']);
    expect(row.error).toBeNull();
    const content = notes.get(1)!.content;
    expect(content).toContain('src="data:image/png;base64,AAAA"');
    expect(content).not.toContain('BBBB');
  });

  it('an old file that cannot be converted becomes the placeholder note with the reason as a warning', async () => {
    shell.on('convert_doc_to_docx_base64', () => {
      throw new Reject('未检测到可用的转换器');
    });
    const [row] = await importWordFiles(['/d/旧文档.DOC']);
    expect(row.error).toBeNull();
    expect(row.title).toBe('旧文档');
    expect(row.warnings).toEqual([
      '.doc 转换失败：未检测到可用的转换器\n请安装 Microsoft Office 或 WPS Office 后重新导入即可解析正文。',
    ]);
    expect(notes.get(1)!.content).toBe(DOC_PLACEHOLDER_HTML);
    expect(sent('attach_source_file')[0]).toEqual({ noteId: 1, sourcePath: '/d/旧文档.DOC', fileType: 'doc' });
  });

  it('a converted old file is read like a .docx and kept as "doc"', async () => {
    await importWordFiles(['/d/old.doc']);
    expect(commandsInOrder()).toEqual(['convert_doc_to_docx_base64', 'create_note', 'attach_source_file', 'get_note']);
    expect(sent('attach_source_file')[0].fileType).toBe('doc');
  });

  it('each file gets its row in order: a failure is caught into its row, a lost source is a warning', async () => {
    shell.on('read_file_as_base64', (a) => {
      if (a.path === 'bad.docx') throw new Reject('IO 错误: 文件不存在');
      return btoa('PK');
    });
    shell.on('attach_source_file', () => {
      throw new Reject('权限不足');
    });
    const rows = await importWordFiles(['bad.docx', 'good.docx']);
    expect(rows).toEqual([
      { sourcePath: 'bad.docx', noteId: null, title: null, error: 'IO 错误: 文件不存在', warnings: [] },
      { sourcePath: 'good.docx', noteId: 1, title: 'good', error: null, warnings: ['原文件保存失败: 权限不足'] },
    ]);
  });
});
