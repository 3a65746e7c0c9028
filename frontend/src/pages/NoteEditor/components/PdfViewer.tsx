// The note's source PDF, shown inside the page through its asset address.

import { Modal } from 'antd';

export interface PdfViewerProps {
  title: string;
  /** The asset address; null keeps the viewer closed. */
  url: string | null;
  onClose: () => void;
}

export function PdfViewer({ title, url, onClose }: PdfViewerProps) {
  return (
    <Modal
      open={url !== null}
      footer={null}
      title={title ? `${title} · 原始 PDF` : '原始 PDF'}
      width="85%"
      style={{ top: 30 }}
      styles={{ body: { height: '78vh', padding: 0 } }}
      onCancel={onClose}
      destroyOnHidden
    >
      {url ? (
        <iframe title="PDF 预览" src={url} style={{ width: '100%', height: '100%', border: 'none', display: 'block' }} />
      ) : null}
    </Modal>
  );
}
