// Addresses the settings and about pages offer or open. Each is a setting of the product, kept
// here in one place.

/** The product's web site ("官网"). */
export const PRODUCT_SITE = 'https://lorewell.fenmore.com';

/** WebDAV roots of the two providers the sync card offers as presets. */
export const WEBDAV_PRESETS = [
  { label: '坚果云', url: 'https://dav.jianguoyun.com/dav/' },
  { label: 'InfiniCLOUD', url: 'https://yura.teracloud.jp/dav/' },
] as const;

/** An example folder under the first preset, for the URL field's placeholder. */
export const WEBDAV_EXAMPLE_FOLDER = `${WEBDAV_PRESETS[0].url}文件夹/`;
