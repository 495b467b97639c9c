// Certificate records as the native certificate commands answer them.
export function certificate(overrides = {}) {
  return {
    firstName: '',
    lastName: '',
    serialNumber: '0a1b2c',
    commonName: 'Alice Martin',
    emailAddress: null,
    issuerName: 'Test CA',
    issuerOrganization: 'Corvalen Test',
    issuerCountry: 'FR',
    storage: { type: 'unknown' },
    id: 'id-1',
    ...overrides,
  }
}
