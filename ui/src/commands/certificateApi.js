import { invoke } from '../native.js'

// One thin wrapper per certificate command: the recipients' certificates, the
// user's own identities (PKCS#12), and importing either kind from a file.
export const certificateApi = {
  listCertificates: () => invoke('list_certificates', {}),
  listIdentityCertificates: () => invoke('list_identity_certificates', {}),
  importCertificate: (filePath) => invoke('import_certificate', { filePath }),
  importP12Certificate: (filePath, password) => invoke('import_p12_certificate', { filePath, password }),
}
