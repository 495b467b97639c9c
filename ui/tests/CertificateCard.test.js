import { describe, expect, it } from 'vitest'
import CertificateCard from '../src/components/CertificateCard.vue'
import { certificate } from './certificates.js'
import { mountPage } from './mountPage.js'

describe('CertificateCard', () => {
  it.each([
    ['both names', { firstName: 'Alice', lastName: 'Martin', commonName: 'cn' }, 'Alice Martin'],
    ['first name only', { firstName: 'Alice', lastName: '', commonName: 'cn' }, 'cn'],
    ['last name only', { firstName: '', lastName: 'Martin', commonName: 'cn' }, 'cn'],
    ['no names', { commonName: 'Bob' }, 'Bob'],
    // Names as the certificate's maker wrote them: nothing hidden or reordered.
    ['direction override', { commonName: 'Bob\u202Egpj.exe' }, 'Bob\\u{202e}gpj.exe'],
    ['control characters', { firstName: 'Ali\nce', lastName: 'Mar\x1btin', commonName: 'cn' }, 'Ali\\nce Mar\\x1btin'],
  ])('names the certificate: %s', (_, fields, name) => {
    const wrapper = mountPage(CertificateCard, { props: { certificate: certificate(fields) } })
    expect(wrapper.find('.cert-name').text()).toBe(name)
  })

  it.each([
    [{ issuerName: 'CA', issuerOrganization: 'Org', issuerCountry: 'FR' }, 'CA, Org, (FR)'],
    [{ issuerName: 'CA', issuerOrganization: '', issuerCountry: 'FR' }, 'CA, (FR)'],
    [{ issuerName: '', issuerOrganization: '', issuerCountry: 'DE' }, '(DE)'],
    [{ issuerName: '', issuerOrganization: 'Org', issuerCountry: '' }, 'Org'],
    [{ issuerName: '', issuerOrganization: '', issuerCountry: '' }, ''],
    [{ issuerName: 'C\u2066A', issuerOrganization: 'Org\r', issuerCountry: 'FR' }, 'C\\u{2066}A, Org\\r, (FR)'],
  ])('writes the issuer line of %o as %j', (fields, line) => {
    const wrapper = mountPage(CertificateCard, { props: { certificate: certificate(fields) } })
    const rows = wrapper.findAll('.cert-detail-row')
    expect(rows[0].find('.cert-label').text()).toBe('Issuer')
    expect(rows[0].find('.cert-value').text()).toBe(line)
    expect(rows[1].find('.cert-label').text()).toBe('Serial number')
    expect(rows[1].find('.cert-serial').text()).toBe('0a1b2c')
  })

  it.each([
    ['en', 'Locked in the keychain'],
    ['fr', 'Verrouillé dans le trousseau'],
  ])('says in words (%s) that a locked key will ask to be unlocked', (locale, text) => {
    const locked = mountPage(CertificateCard, { props: { certificate: certificate({ keyLocked: true }) }, locale })
    expect(locked.find('.cert-locked').text()).toContain(text)
    const open = mountPage(CertificateCard, { props: { certificate: certificate({}) } })
    expect(open.find('.cert-locked').exists()).toBe(false)
  })

  it.each([
    [{ type: 'unknown' }, null],
    [{ type: 'keychain' }, 'Keychain'],
    [{ type: 'token', slot: '1' }, 'On smart card'],
  ])('shows the storage badge for %o: %s', (storage, badge) => {
    const wrapper = mountPage(CertificateCard, { props: { certificate: certificate({ storage }) } })
    const shown = wrapper.find('.cert-storage')
    if (badge === null) expect(shown.exists()).toBe(false)
    else expect(shown.text()).toBe(badge)
  })

  it.each([
    [{}, ['certificate-card'], false],
    [{ selected: true }, ['certificate-card', 'selected'], false],
    [{ selectable: true }, ['certificate-card', 'selectable'], false],
    [{ selected: true, selectable: true }, ['certificate-card', 'selected', 'selectable'], true],
    [{ highlighted: true }, ['certificate-card', 'highlighted'], false],
  ])('with flags %o carries classes %o and a check mark: %s', (flags, classes, check) => {
    const wrapper = mountPage(CertificateCard, { props: { certificate: certificate(), ...flags } })
    expect(wrapper.classes().sort()).toEqual([...classes].sort())
    expect(wrapper.find('.cert-checkmark').exists()).toBe(check)
  })

  it.each([
    ['en', { type: 'unknown' }, 'Alice Martin, Issuer Test CA, Corvalen Test, (FR), Serial number 0a1b2c'],
    ['de', { type: 'unknown' }, 'Alice Martin, Aussteller Test CA, Corvalen Test, (FR), Seriennummer 0a1b2c'],
    ['fr', { type: 'token', slot: '1' }, 'Alice Martin, Sur carte à puce, Émetteur Test CA, Corvalen Test, (FR), Numéro de série 0a1b2c'],
  ])('a screen reader gets the lines as separate parts (%s, %o)', (locale, storage, spoken) => {
    for (const selectable of [true, false]) {
      const wrapper = mountPage(CertificateCard, { locale, props: { certificate: certificate({ storage }), selectable } })
      // A card to choose is named by its lines; read as text, its hidden separators part them.
      expect(wrapper.attributes('aria-label')).toBe(selectable ? spoken : undefined)
      expect(wrapper.element.textContent.replace(/\s+/g, ' ').replace(/ ,/g, ',').trim()).toBe(spoken)
      // What is drawn is only the lines.
      const drawn = wrapper.element.cloneNode(true)
      drawn.querySelectorAll('.visually-hidden').forEach((e) => e.remove())
      // The drawn words stand apart, so the name holds what is drawn.
      const words = (text) => text.replace(/,/g, '').replace(/\s+/g, ' ').trim()
      expect(words(drawn.textContent)).toBe(words(spoken))
      expect(drawn.querySelector('.cert-name').textContent).toBe('Alice Martin')
    }
  })

  it('emits its certificate on a click, Enter or Space only when selectable', async () => {
    const cert = certificate()
    const quiet = mountPage(CertificateCard, { props: { certificate: cert } })
    await quiet.trigger('click')
    await quiet.trigger('keydown', { key: 'Enter' })
    expect(quiet.emitted('select')).toBeUndefined()
    expect(quiet.attributes('role')).toBeUndefined()
    expect(quiet.attributes('tabindex')).toBeUndefined()

    const active = mountPage(CertificateCard, { props: { certificate: cert, selectable: true } })
    expect(active.attributes('role')).toBe('button')
    expect(active.attributes('tabindex')).toBe('0')
    expect(active.attributes('aria-pressed')).toBe('false')
    await active.find('.cert-serial').trigger('click')
    await active.trigger('keydown', { key: 'Enter' })
    await active.trigger('keydown', { key: ' ' })
    expect(active.emitted('select')).toEqual([[cert], [cert], [cert]])
  })
})
