// The home page stays built while other pages show (see MainApp). Its parts
// read here whether it is the page in view, and how many times it has come
// back into view, to replay what a new build of the page would show.
import { createContext, useContext } from 'react';

export const KeptHomeContext = createContext({ shown: true, visit: 0 });

export const useKeptHome = () => useContext(KeptHomeContext);
