import { invoke } from '../native.js'

// One thin wrapper per file command: the arguments go out under exactly these
// keys, the reply comes back unchanged, and a refused call stays a rejection.
// A null output path lets the program choose the written file's name.
export const fileApi = {
  getFileInfo: (filePath) => invoke('get_file_info', { filePath }),
  getFileSize: (filePath) => invoke('get_file_size', { filePath }),
  // A recipient ({ serialNumber, commonName }) only in certificate mode.
  encryptFile: (filePath, encryptionMode, recipient = null, outputPath = null) =>
    invoke('encrypt_file', {
      filePath,
      outputPath,
      certificateParams: recipient
        ? { recipientSerialNumber: recipient.serialNumber, recipientCommonName: recipient.commonName }
        : null,
      encryptionMode,
    }),
  decryptFile: (filePath, password, outputPath = null) => invoke('decrypt_file', { filePath, password, outputPath }),
  // The identity is { serialNumber, commonName } of one stored certificate.
  decryptFileWithCertificate: (filePath, identity, certificatePassword = null, outputPath = null) =>
    invoke('decrypt_file_with_certificate', {
      filePath,
      certificateSerialNumber: identity.serialNumber,
      certificateCommonName: identity.commonName,
      certificatePassword,
      outputPath,
    }),
  decryptFileWithAnyCertificate: (filePath, p12Password = null, outputPath = null) =>
    invoke('decrypt_file_with_any_certificate', { filePath, p12Password, outputPath }),
  // The jobs of an earlier page of the window: { running: [{ command,
  // filePath }], finished: [{ command, filePath, ok, reply }] }; the finished
  // ones are handed over once.
  takeKeptJobs: (account) => invoke('take_kept_jobs', { account }),
  leaveJobResult: (kind, account) => invoke('leave_job_result', { kind, account }),
}
